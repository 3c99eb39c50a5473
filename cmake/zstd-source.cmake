# zstd's download step: downloads Debian's source package of zstd from one
# suite of the Debian archive that the machine's own apt sources name (cmake/apt-sources.cmake)
# and unpacks it, Debian's patches applied, into DIR/source. apt works from a sources list, a
# state and a cache of its own in DIR/apt, so that nothing of the machine's apt set-up changes,
# and checks what it downloads against the archive's signature as it does for any package. Once
# the source of that suite is unpacked, it does nothing, so that a clean build does not download
# again.
#   cmake -DDIR=<folder> -DSUITE=<suite> -DKEYRING=<archive keyring> -DAPT_GET=<apt-get>
#         -DDPKG_SOURCE=<dpkg-source> -P zstd-source.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/apt-sources.cmake")

set(apt "${DIR}/apt")
set(download "${DIR}/download")
set(unpacking "${DIR}/unpacking")
set(source "${DIR}/source")
set(unpacked_suite "${DIR}/unpacked-suite")

if(EXISTS "${unpacked_suite}" AND EXISTS "${source}/lib/zstd.h")
  file(READ "${unpacked_suite}" unpacked_from)
  if(unpacked_from STREQUAL SUITE)
    return()
  endif()
endif()

debian_source_entries(/etc/apt "${SUITE}" "${KEYRING}" entries)
file(REMOVE_RECURSE "${apt}" "${download}" "${unpacking}" "${source}" "${unpacked_suite}")
file(MAKE_DIRECTORY "${apt}/sources.list.d" "${apt}/state/lists/partial"
     "${apt}/cache/archives/partial" "${download}")
# The entries in deb822 form, which alone can carry a key written into an entry; the one-line list
# stays empty.
file(WRITE "${apt}/sources.list" "")
file(WRITE "${apt}/sources.list.d/${SUITE}.sources" "${entries}")
set(apt_get "${APT_GET}" -q -o "Dir::Etc::SourceList=${apt}/sources.list"
    -o "Dir::Etc::SourceParts=${apt}/sources.list.d" -o "Dir::State=${apt}/state"
    -o "Dir::Cache=${apt}/cache")

execute_process(COMMAND ${apt_get} update RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "apt-get could not read the index of Debian's ${SUITE} sources (see above)")
endif()
execute_process(COMMAND ${apt_get} source --download-only libzstd WORKING_DIRECTORY "${download}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "apt-get could not download zstd's sources (see above)")
endif()

# --no-check, as apt-get source itself unpacks: apt has checked every file against the signed
# index, and the maintainer's own signature on the .dsc would need the Debian developers' keyring.
# --no-copy: the original tarball stays in the download folder alone.
file(GLOB dsc "${download}/libzstd_*.dsc")
execute_process(COMMAND "${DPKG_SOURCE}" --no-check --no-copy -x "${dsc}" "${unpacking}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dpkg-source could not unpack ${dsc} (see above)")
endif()
file(RENAME "${unpacking}" "${source}")
# apt's lists (some 20 MB) served this one download.
file(REMOVE_RECURSE "${apt}/state" "${apt}/cache")
file(WRITE "${unpacked_suite}" "${SUITE}")
file(STRINGS "${dsc}" version REGEX "^Version: ")
string(REPLACE "Version: " "" version "${version}")
message(STATUS "zstd ${version} unpacked from Debian's source package into ${source}")
