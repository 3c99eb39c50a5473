# zstd's download step for the Windows build: downloads Debian's source package of zstd from one
# suite of Debian's archive and unpacks it, Debian's patches applied, into DIR/source. apt works
# from a sources list, a state and a cache of its own in DIR/apt, so that nothing of the
# machine's apt set-up changes, and checks what it downloads against the archive's signature as
# it does for any package. Once the source is unpacked from that same list, it does nothing, so
# that a clean build does not download again.
#   cmake -DDIR=<folder> -DSUITE=<suite> -DKEYRING=<archive keyring> -DAPT_GET=<apt-get>
#         -DDPKG_SOURCE=<dpkg-source> -P zstd-source.cmake
cmake_minimum_required(VERSION 3.25)

set(apt "${DIR}/apt")
set(download "${DIR}/download")
set(unpacking "${DIR}/unpacking")
set(source "${DIR}/source")
set(sources_list "${apt}/sources.list")
set(entry "deb-src [signed-by=${KEYRING}] http://deb.debian.org/debian ${SUITE} main\n")

if(EXISTS "${sources_list}" AND EXISTS "${source}/lib/zstd.h")
  file(READ "${sources_list}" unpacked_from)
  if(unpacked_from STREQUAL entry)
    return()
  endif()
endif()

file(REMOVE_RECURSE "${apt}" "${download}" "${unpacking}" "${source}")
file(MAKE_DIRECTORY "${apt}/sources.list.d" "${apt}/state/lists/partial"
     "${apt}/cache/archives/partial" "${download}")
file(WRITE "${sources_list}" "${entry}")
set(apt_get "${APT_GET}" -q -o "Dir::Etc::SourceList=${sources_list}"
    -o "Dir::Etc::SourceParts=${apt}/sources.list.d" -o "Dir::State=${apt}/state"
    -o "Dir::Cache=${apt}/cache")

execute_process(COMMAND ${apt_get} update RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "apt-get could not read the index of Debian's sources (see above)")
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
file(STRINGS "${dsc}" version REGEX "^Version: ")
string(REPLACE "Version: " "" version "${version}")
message(STATUS "zstd ${version} unpacked from Debian's source package into ${source}")
