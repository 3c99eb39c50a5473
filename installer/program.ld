/* Added to the linker's own script for the installer stubs. Of the debug information, only what
   libbacktrace reads to resolve a stack, and only that of the program's own objects (and the
   C runtime's start-up object). The libraries come from archives, and their frames never show. */
SECTIONS
{
  /DISCARD/ : {
    *.a:*(.debug_*)
    *(.debug_aranges) *(.debug_frame) *(.debug_loclists)
  }
}
INSERT BEFORE .text;

/* The stub's mark, in the section the packing tool looks for (own_tree.cpp). */
SECTIONS
{
  .pistub BLOCK(__section_alignment__) : { KEEP(*(.pistub)) }
}
INSERT AFTER .rdata;
