# Rebuilds an installer from a copy of the project's sources in another folder, as someone
# checking a team's published hash would, and fails unless the two executables are the same
# bytes; with KITS, the kits' zips too, as someone checking a published kit would. The copy and
# its build folder are kept, so a second run rebuilds only what changed.
#   cmake -DSOURCE=<project> -DBUILT=<installer as built> [-DKITS=<zip>;<zip>] -DWORK=<folder>
#         -DGENERATOR=<name> -DBUILD_TYPE=<type> [-DTOOLCHAIN=<file>] -DPATCH_DIR=<folder>
#         -DALLOW_UNSAFE=<bool> -DNAME=<text> -DTEAM=<text> -DVERSION=<text> -P reproduce.cmake
cmake_minimum_required(VERSION 3.25)

# A path inside the project stands for the same path inside the copy.
function(in_copy out path)
  cmake_path(IS_PREFIX SOURCE "${path}" NORMALIZE inside)
  if(inside)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${SOURCE}")
    set(path "${copy}/${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The copy sits at another depth than the project, and its build folder has another name.
set(copy "${WORK}/sources/elsewhere")
set(build "${WORK}/out")

# The project's entries, relative to it: all but build folders and the repository's history.
function(project_entries out)
  file(GLOB tops RELATIVE "${SOURCE}" "${SOURCE}/*")
  set(entries "")
  foreach(top IN LISTS tops)
    set(top_path "${SOURCE}/${top}")
    cmake_path(IS_PREFIX top_path "${WORK}" holds_work)
    if(holds_work OR top MATCHES "^(build|\\.git)$")
      continue()
    endif()
    list(APPEND entries "${top}")
    if(IS_DIRECTORY "${top_path}" AND NOT IS_SYMLINK "${top_path}")
      file(GLOB_RECURSE below RELATIVE "${SOURCE}" LIST_DIRECTORIES true "${top_path}/*")
      list(APPEND entries ${below})
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# What kind of entry `path` is: link, folder, file or none.
function(kind_of out path)
  if(IS_SYMLINK "${path}")
    set(kind link)
  elseif(IS_DIRECTORY "${path}")
    set(kind folder)
  elseif(EXISTS "${path}")
    set(kind file)
  else()
    set(kind none)
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# Removes from the copy what the sources no longer hold, or hold as another kind of entry.
function(remove_stale entries)
  file(GLOB_RECURSE present RELATIVE "${copy}" LIST_DIRECTORIES true "${copy}/*")
  foreach(entry IN LISTS present)
    kind_of(kind "${SOURCE}/${entry}")
    kind_of(copy_kind "${copy}/${entry}")
    if(NOT entry IN_LIST entries OR NOT kind STREQUAL copy_kind)
      file(REMOVE_RECURSE "${copy}/${entry}")
    endif()
  endforeach()
endfunction()

# Makes the copy's `entry` what the sources' is; a file is written only when its bytes differ.
function(mirror entry)
  set(from "${SOURCE}/${entry}")
  set(to "${copy}/${entry}")
  kind_of(kind "${from}")
  if(kind STREQUAL "link")
    file(READ_SYMLINK "${from}" target)
    if(IS_SYMLINK "${to}")
      file(READ_SYMLINK "${to}" copy_target)
    endif()
    if(NOT target STREQUAL copy_target)
      file(REMOVE "${to}")
      file(CREATE_LINK "${target}" "${to}" SYMBOLIC)
    endif()
  elseif(kind STREQUAL "folder")
    file(MAKE_DIRECTORY "${to}")
  else()
    file(COPY_FILE "${from}" "${to}" ONLY_IF_DIFFERENT)
  endif()
endfunction()

# The kept copy follows the sources by their contents, not their times: a file whose bytes
# changed is written anew, and so is newer than all that the copy's build made from it; an
# unchanged one is left as it is and rebuilds nothing. Copied times would miss a change made
# within the second they are rounded to, or one that gives a file an older time. A copy that
# this script did not keep (an older one, copied with whole-second times) may be older than its
# build: it and its build start afresh.
set(mirrored "${WORK}/mirrored")
if(NOT EXISTS "${mirrored}")
  file(REMOVE_RECURSE "${copy}" "${build}")
endif()
project_entries(entries)
remove_stale("${entries}")
foreach(entry IN LISTS entries)
  mirror("${entry}")
endforeach()
file(TOUCH "${mirrored}")

in_copy(patch "${PATCH_DIR}")
set(options -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF "-DINSTALLER_PATCH_DIR=${patch}"
    "-DINSTALLER_ALLOW_UNSAFE_NAMES=${ALLOW_UNSAFE}" "-DINSTALLER_PATCH_NAME=${NAME}"
    "-DINSTALLER_PATCH_TEAM=${TEAM}" "-DINSTALLER_PATCH_VERSION=${VERSION}")
if(TOOLCHAIN)
  in_copy(toolchain "${TOOLCHAIN}")
  list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${toolchain}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${copy}" -B "${build}" -G "${GENERATOR}" ${options}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(targets installer)
if(KITS)
  list(APPEND targets kit_windows kit_linux)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target ${targets}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the copy in ${copy} did not build:\n${log}")
endif()

# `built` and the file of its name in the copy's build folder `below`.
function(expect_same built below)
  cmake_path(GET built FILENAME name)
  set(rebuilt "${build}/${below}${name}")
  file(SHA256 "${built}" hash)
  file(SHA256 "${rebuilt}" rebuilt_hash)
  if(NOT hash STREQUAL rebuilt_hash)
    execute_process(COMMAND cmp "${built}" "${rebuilt}" OUTPUT_VARIABLE difference)
    message(FATAL_ERROR "${built} (SHA-256 ${hash}) and ${rebuilt} (SHA-256 ${rebuilt_hash}), "
                        "built from the same sources in two folders, differ: ${difference}")
  endif()
  message(STATUS "${name} rebuilt elsewhere: SHA-256 ${hash} both times")
endfunction()

expect_same("${BUILT}" packed/)
foreach(kit IN LISTS KITS)
  expect_same("${kit}" "")
endforeach()
