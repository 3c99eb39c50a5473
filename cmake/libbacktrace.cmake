# The imported library `libbacktrace`, which resolves the stacks that error records show.
#
# Natively it is GCC's own. Debian's MinGW-w64 has none, so for Windows it is built during the
# build from the GCC sources that Debian ships (gcc-12-source): its own folder, and the few files
# of the GCC tree that its configure script and its sources take from outside it, unpacked in one
# pass over the archive.

if(NOT WIN32)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libbacktrace.a
                  OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${archive}" OR NOT EXISTS "${archive}")
    message(FATAL_ERROR "GCC's libbacktrace.a not found: install the Debian package libgcc-12-dev")
  endif()
  add_library(libbacktrace STATIC IMPORTED GLOBAL)
  set_target_properties(libbacktrace PROPERTIES IMPORTED_LOCATION "${archive}")
  return()
endif()

set(gcc_source /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz)
if(NOT EXISTS "${gcc_source}")
  message(FATAL_ERROR "${gcc_source} not found: install the Debian package gcc-12-source")
endif()
find_program(MAKE_COMMAND make)
if(NOT MAKE_COMMAND)
  message(FATAL_ERROR "make not found, which builds libbacktrace: install the Debian package make")
endif()
find_program(xz_program xz)
if(NOT xz_program)
  message(FATAL_ERROR "xz not found, which unpacks GCC's sources: install the Debian package xz-utils")
endif()

set(dir "${CMAKE_BINARY_DIR}/libbacktrace")
set(gcc_tree "${dir}/gcc")
set(build "${dir}/build")
set(archive "${dir}/libbacktrace.a")
# The helper scripts its configure script looks for one folder up, and the libiberty headers
# that its sources include.
set(members libbacktrace config.guess config.sub install-sh ltmain.sh missing
    include/ansidecl.h include/dwarf2.def include/dwarf2.h include/filenames.h include/hashtab.h)
list(TRANSFORM members PREPEND gcc-12.2.0/)

include(ExternalProject)
ExternalProject_Add(libbacktrace_mingw
  PREFIX "${dir}"
  SOURCE_DIR "${gcc_tree}/libbacktrace"
  BINARY_DIR "${build}"
  DOWNLOAD_COMMAND tar -xf "${gcc_source}" -C "${gcc_tree}" --strip-components=1 ${members}
  # No debug information of its own: its frames never show, and it would carry this machine's
  # folders into the executable. Built for size: it runs only when an error record is shown. Its
  # messages, which the installer never shows, are formatted by Windows' own printf: MinGW's
  # would bring its formatting of floating-point numbers into the installer (some 20 KB).
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=x86_64-w64-mingw32 "CC=${CMAKE_C_COMPILER}"
                    "CFLAGS=-Os -D__USE_MINGW_ANSI_STDIO=0"
  # From nothing after each configure: make rebuilds nothing for flags that changed.
  BUILD_COMMAND "${MAKE_COMMAND}" clean
  COMMAND "${MAKE_COMMAND}"
  # Its posix.o opens files by their ANSI names, which cannot hold every folder name a player's
  # Windows may have: the archive is used without it, and installer/log/image_windows.cpp
  # defines backtrace_open and backtrace_close in its place. Its pecoff.o reads the debug
  # information and symbols of the executable's file, which the build packs into one section
  # instead (stacks/): installer/log/stacks_section_windows.cpp defines backtrace_initialize.
  COMMAND "${CMAKE_COMMAND}" -E copy .libs/libbacktrace.a "${archive}"
  COMMAND "${CMAKE_AR}" d "${archive}" posix.o pecoff.o
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${archive}")

# An imported library's include folders must exist when the build is generated.
file(MAKE_DIRECTORY "${gcc_tree}/libbacktrace" "${build}")
add_library(libbacktrace STATIC IMPORTED GLOBAL)
set_target_properties(libbacktrace PROPERTIES
  IMPORTED_LOCATION "${archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${gcc_tree}/libbacktrace;${build}")  # backtrace-supported.h
add_dependencies(libbacktrace libbacktrace_mingw)
