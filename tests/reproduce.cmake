# Rebuilds an installer from a copy of the project's sources in another folder, as someone
# checking a team's published hash would, and fails unless the two executables are the same
# bytes. The copy's build folder is kept, so a second run rebuilds only what changed.
#   cmake -DSOURCE=<project> -DBUILT=<installer as built> -DWORK=<folder> -DGENERATOR=<name>
#         -DBUILD_TYPE=<type> [-DTOOLCHAIN=<file>] -DPATCH_DIR=<folder> -DALLOW_UNSAFE=<bool>
#         -DNAME=<text> -DTEAM=<text> -DVERSION=<text> -P reproduce.cmake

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
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${copy}")
# Copied with their times, so that the kept build folder sees unchanged files as unchanged.
# Build folders and the repository's history are left out.
file(GLOB entries RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(entry IN LISTS entries)
  set(entry_path "${SOURCE}/${entry}")
  cmake_path(IS_PREFIX entry_path "${WORK}" holds_work)
  if(holds_work OR entry MATCHES "^(build|\\.git)$")
    continue()
  endif()
  file(COPY "${SOURCE}/${entry}" DESTINATION "${copy}")
endforeach()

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
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target installer
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the copy in ${copy} did not build:\n${log}")
endif()

cmake_path(GET BUILT FILENAME name)
set(rebuilt "${build}/packed/${name}")
file(SHA256 "${BUILT}" hash)
file(SHA256 "${rebuilt}" rebuilt_hash)
if(NOT hash STREQUAL rebuilt_hash)
  execute_process(COMMAND cmp "${BUILT}" "${rebuilt}" OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "${BUILT} (SHA-256 ${hash}) and ${rebuilt} (SHA-256 ${rebuilt_hash}), "
                      "built from the same sources in two folders, differ: ${difference}")
endif()
message(STATUS "${name} rebuilt elsewhere: SHA-256 ${hash} both times")
