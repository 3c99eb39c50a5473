# The imported library `zstd`, which compresses the payload in the packing tool and decompresses
# it in the installer.
#
# Natively it is Debian's own static libzstd.a, so that neither the installer nor the static
# packing tool needs anything beside it. Debian's MinGW-w64 has none, so for Windows it is built
# during the build from Debian's source package of zstd, which the first build downloads with apt
# from the Debian archive that the machine's own apt sources name (cmake/zstd-source.cmake).

if(NOT WIN32)
  find_file(zstd_header zstd.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_file(zstd_archive libzstd.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT zstd_header OR NOT zstd_archive)
    message(FATAL_ERROR "zstd.h or libzstd.a not found: install the Debian package libzstd-dev")
  endif()
  cmake_path(GET zstd_header PARENT_PATH zstd_include)
  add_library(zstd STATIC IMPORTED GLOBAL)
  set_target_properties(zstd PROPERTIES
    IMPORTED_LOCATION "${zstd_archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${zstd_include}")
  return()
endif()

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
find_program(MAKE_COMMAND make)
if(NOT MAKE_COMMAND)
  message(FATAL_ERROR "make not found, which builds zstd: install the Debian package make")
endif()

set(dir "${CMAKE_BINARY_DIR}/zstd")
# Debian 12's release, as every other package the build takes.
set(zstd_suite bookworm)
# Before the first download, so that configuring stops with the line that says what to add.
if(NOT EXISTS "${dir}/unpacked-suite")
  include("${CMAKE_CURRENT_LIST_DIR}/apt-sources.cmake")
  debian_source_entries(/etc/apt ${zstd_suite} "${zstd_keyring}" entries)
endif()
set(archive "${dir}/libzstd.a")
set(include "${dir}/include")
set(headers zstd.h zstd_errors.h)
list(TRANSFORM headers PREPEND lib/ OUTPUT_VARIABLE unpacked_headers)
list(TRANSFORM headers PREPEND "${include}/" OUTPUT_VARIABLE copied_headers)

include(ExternalProject)
ExternalProject_Add(zstd_mingw
  PREFIX "${dir}"
  SOURCE_DIR "${dir}/source"
  BUILD_IN_SOURCE ON
  # apt's own settings, such as a proxy, still apply.
  DOWNLOAD_COMMAND "${CMAKE_COMMAND}" "-DDIR=${dir}" "-DSUITE=${zstd_suite}"
                   "-DKEYRING=${zstd_keyring}" "-DAPT_GET=${APT_GET_COMMAND}"
                   "-DDPKG_SOURCE=${DPKG_SOURCE_COMMAND}"
                   -P "${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake"
  CONFIGURE_COMMAND ""
  # Single-threaded, as Debian's own: the packing tool runs its frames on every core itself, so
  # that both systems' tools make the same bytes. No debug information of its own: its frames
  # never show, and it would carry this machine's folders into the executable.
  # CFLAGS goes in through the environment, so that the makefile still adds its own to it. The
  # installer reads only what its own packing tool wrote, never the frames of zstd's early
  # versions (0.5 to 0.7), whose readers would double what zstd adds to it.
  # For the installer's size: one Huffman decoder and no second copy of the decoders for
  # processors with BMI2 (half of what decoding adds to the installer, for a few per cent of its
  # speed, which writing the files outweighs).
  BUILD_COMMAND "${CMAKE_COMMAND}" -E env "CFLAGS=-O2 -DHUF_FORCE_DECOMPRESS_X1 -DDYNAMIC_BMI2=0"
                "${MAKE_COMMAND}" -C lib libzstd.a ZSTD_LEGACY_SUPPORT=0
                "CC=${CMAKE_C_COMPILER}" "AR=${CMAKE_AR}"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different lib/libzstd.a "${archive}"
  # Its own headers alone, so that the cross compiler sees none of the build machine's.
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${unpacked_headers} "${include}"
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${archive}" ${copied_headers})

# An imported library's include folders must exist when the build is generated.
file(MAKE_DIRECTORY "${include}")
add_library(zstd STATIC IMPORTED GLOBAL)
set_target_properties(zstd PROPERTIES
  IMPORTED_LOCATION "${archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${include}")
add_dependencies(zstd zstd_mingw)
