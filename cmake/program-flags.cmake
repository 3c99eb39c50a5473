# How the installer's code is compiled: the installer's libraries take it, and so do the
# libraries of common/ in this project, so that the tests that check stacks are built as the
# stubs are. The packing tool's host build and the fuzz build leave it empty.
#
# Error records print their stack from the executable's own line information, so the program is
# built with it and never stripped. -g1 keeps functions, files, lines and inlined calls (the stack
# shows no columns); tail calls would drop callers from the stack; recorded paths are relative to
# the project ("installer/main.cpp") and the build folder is recorded as "build", which keeps the
# builder's folders out of the executable, so that builds in two folders give the same bytes. The
# build folder's map comes last, as it is the one tried first. The code is built for size, but
# for the hashing, whose speed is the install's (common/payload/CMakeLists.txt).
set(program_flags -g1 -gno-column-info -fno-optimize-sibling-calls
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build"
    $<$<NOT:$<CONFIG:Debug>>:-Os>)
if(WIN32)
  # -static: the one file needs nothing beside it but Windows' own DLLs.
  # No link time in the header, so that the same sources give the same bytes, checksum and all.
  # The walk recurses once per folder level, up to the deepest tree a payload may hold (about
  # 800 bytes a level here, with the folders made on the way); the default 2 MB of stack would not
  # hold it. Only what is used is committed.
  set(program_link_options -static -Wl,--no-insert-timestamp -Wl,--stack,16777216)
endif()
