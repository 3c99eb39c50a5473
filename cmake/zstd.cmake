# The imported libraries of zstd, both built during the build from Debian's source package of zstd,
# which the first build downloads with apt from the Debian archive that the machine's own apt
# sources name (cmake/zstd-source.cmake):
#
# - `zstd`, which compresses the payload in the packing tool (and decodes it in the tests), with
#   zstd's own worker threads, so that one stream is compressed on every core. Debian's own static
#   libzstd.a has none, and the tools are linked statically, so that each is one file.
# - `zstd_decoder`, which decodes it in the installer: decoding alone, built for the installer's
#   size.
#
# Both systems build them alike, each with its own compiler. A build for another system passes
# ZSTD_UNPACKED_SOURCE, the sources that its own build downloaded, to the tool it builds for the
# build machine (pack/CMakeLists.txt), which then downloads nothing.

find_program(MAKE_COMMAND make)
if(NOT MAKE_COMMAND)
  message(FATAL_ERROR "make not found, which builds zstd: install the Debian package make")
endif()

set(dir "${CMAKE_BINARY_DIR}/zstd")
if(ZSTD_UNPACKED_SOURCE)
  set(source "${ZSTD_UNPACKED_SOURCE}")
  set(download "")
else()
  find_program(APT_GET_COMMAND apt-get)
  if(NOT APT_GET_COMMAND)
    message(FATAL_ERROR "apt-get not found, which downloads zstd's sources: install the Debian package apt")
  endif()
  find_program(DPKG_SOURCE_COMMAND dpkg-source)
  if(NOT DPKG_SOURCE_COMMAND)
    message(FATAL_ERROR
            "dpkg-source not found, which unpacks zstd's sources: install the Debian package dpkg-dev")
  endif()
  set(zstd_keyring /usr/share/keyrings/debian-archive-keyring.gpg)
  if(NOT EXISTS "${zstd_keyring}")
    message(FATAL_ERROR "${zstd_keyring} not found, which checks zstd's sources: install the Debian package debian-archive-keyring")
  endif()
  # Debian 12's release, as every other package the build takes.
  set(zstd_suite bookworm)
  # Before the first download, so that configuring stops with the line that says what to add.
  if(NOT EXISTS "${dir}/unpacked-suite")
    include("${CMAKE_CURRENT_LIST_DIR}/apt-sources.cmake")
    debian_source_entries(/etc/apt ${zstd_suite} "${zstd_keyring}" entries)
  endif()
  set(source "${dir}/source")
  # apt's own settings, such as a proxy, still apply.
  set(download "${CMAKE_COMMAND}" "-DDIR=${dir}" "-DSUITE=${zstd_suite}"
      "-DKEYRING=${zstd_keyring}" "-DAPT_GET=${APT_GET_COMMAND}"
      "-DDPKG_SOURCE=${DPKG_SOURCE_COMMAND}" -P "${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake")
endif()

set(include "${dir}/include")
set(headers zstd.h zstd_errors.h)
list(TRANSFORM headers PREPEND "${source}/lib/" OUTPUT_VARIABLE unpacked_headers)
list(TRANSFORM headers PREPEND "${include}/" OUTPUT_VARIABLE copied_headers)
# Each library's objects in a folder of its own, outside the sources, which stay as unpacked.
set(tool_archive "${dir}/tool/static/libzstd.a")
set(decoder_archive "${dir}/decoder/static/libzstd.a")
set(decoder_defines "-DHUF_FORCE_DECOMPRESS_X1 -DZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT -DDYNAMIC_BMI2=0")
set(decoder_loops "${dir}/decoder-loops/static/zstd_decompress_block.o"
    "${dir}/decoder-loops/static/huf_decompress.o")
# zstd's makefile, with what both libraries leave out: the readers of the frames of zstd's early
# versions (0.5 to 0.7), which the installer never meets and which would double what zstd adds to
# it, and debug information, as their frames never show and it would carry this machine's folders
# into the executables. CFLAGS and CPPFLAGS go in through the environment, so that the makefile
# still adds its own to them.
set(make "${MAKE_COMMAND}" -C "${source}/lib" ZSTD_LEGACY_SUPPORT=0 "CC=${CMAKE_C_COMPILER}"
    "AR=${CMAKE_AR}")

include(ExternalProject)
ExternalProject_Add(zstd_build
  PREFIX "${dir}"
  SOURCE_DIR "${source}"
  DOWNLOAD_COMMAND ${download}
  CONFIGURE_COMMAND ""
  # The tool's: with zstd's worker threads.
  BUILD_COMMAND "${CMAKE_COMMAND}" -E env CFLAGS=-O2 CPPFLAGS=-DZSTD_MULTITHREAD
                ${make} "BUILD_DIR=${dir}/tool" "${tool_archive}"
  # The installer's: for its size, one Huffman decoder, one sequence decoder (the one for short
  # offsets, as fast on the payload's window) and no second copy of the decoders for processors
  # with BMI2 (half of what decoding adds to the installer, for a few per cent of its speed, which
  # writing the files outweighs). At -Os, but for its two decoding loops, of the sequences and of
  # the literals, which at -Os would decode a fifth slower: they are built at -O2 too and take
  # their places in the library (53 KB on Windows, where -O2 throughout takes 61 KB, as fast).
  # From nothing, as make rebuilds nothing for options that changed.
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}/decoder" "${dir}/decoder-loops"
  COMMAND "${CMAKE_COMMAND}" -E env "CFLAGS=-Os ${decoder_defines}"
          ${make} ZSTD_LIB_COMPRESSION=0 "BUILD_DIR=${dir}/decoder" "${decoder_archive}"
  COMMAND "${CMAKE_COMMAND}" -E env "CFLAGS=-O2 ${decoder_defines}"
          ${make} ZSTD_LIB_COMPRESSION=0 "BUILD_DIR=${dir}/decoder-loops" ${decoder_loops}
  COMMAND "${CMAKE_AR}" r "${decoder_archive}" ${decoder_loops}
  # Its own headers alone, so that a cross compiler sees none of the build machine's.
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${unpacked_headers} "${include}"
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${tool_archive}" "${decoder_archive}" ${copied_headers})

# An imported library's include folders must exist when the build is generated.
file(MAKE_DIRECTORY "${include}")
find_package(Threads REQUIRED)
add_library(zstd STATIC IMPORTED GLOBAL)
set_target_properties(zstd PROPERTIES
  IMPORTED_LOCATION "${tool_archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${include}"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_dependencies(zstd zstd_build)
add_library(zstd_decoder STATIC IMPORTED GLOBAL)
set_target_properties(zstd_decoder PROPERTIES
  IMPORTED_LOCATION "${decoder_archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${include}")
add_dependencies(zstd_decoder zstd_build)
