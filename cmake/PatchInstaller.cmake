# add_patch_installer(<target> PATCH_DIR <folder> [ALLOW_UNSAFE_NAMES])
#   An installer executable that carries the tree of <folder> and installs it. The packer stops
#   the build at entries that would not install as meant on a player's machine (bad escapes,
#   names Windows cannot create or tells apart only by letter case, symbolic links, ...), naming
#   each; ALLOW_UNSAFE_NAMES makes those warnings, for trees that test the installer's own errors.
#
# The packer runs on every build and rewrites its assembly source only when a file was added,
# removed, resized or touched, so the payload is reassembled and relinked only then. No payload
# file name passes through CMake.

function(add_patch_tree target patch_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ALLOW_UNSAFE_NAMES" "" "")
  set(allow "")
  if(arg_ALLOW_UNSAFE_NAMES)
    set(allow --allow-unsafe-names)
  endif()
  get_filename_component(dir "${patch_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "${target}: the patch folder ${dir} does not exist")
  endif()
  if(WIN32)
    set(format coff)
  else()
    set(format elf)
  endif()
  set(payload "${CMAKE_CURRENT_BINARY_DIR}/${target}_tree.s")
  add_custom_target(${target}_pack
    COMMAND patch_packer ${allow} "${dir}" "${payload}" ${format}
    BYPRODUCTS "${payload}"
    COMMENT "Packing ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE "${payload}")
  add_dependencies(${target} ${target}_pack)
endfunction()

function(add_patch_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_UNSAFE_NAMES" "PATCH_DIR" "")
  if(NOT arg_PATCH_DIR)
    message(FATAL_ERROR "add_patch_installer(${target}): PATCH_DIR is missing")
  endif()
  add_executable(${target} $<TARGET_OBJECTS:installer_main>)
  target_link_libraries(${target} PRIVATE installer_core)
  set(allow "")
  if(arg_ALLOW_UNSAFE_NAMES)
    set(allow ALLOW_UNSAFE_NAMES)
  endif()
  add_patch_tree(${target} "${arg_PATCH_DIR}" ${allow})
endfunction()
