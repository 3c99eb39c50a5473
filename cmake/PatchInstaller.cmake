# add_patch_installer(<target> PATCH_DIR <folder>)
#   An installer executable that carries the tree of <folder> and installs it.
#
# The packer runs on every build and rewrites its assembly source only when a file was added,
# removed, resized or touched, so the payload is reassembled and relinked only then. No payload
# file name passes through CMake.

function(add_patch_tree target patch_dir)
  get_filename_component(dir "${patch_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "${target}: the patch folder ${dir} does not exist")
  endif()
  if(WIN32)
    set(format coff)
  else()
    set(format elf)
    # GNU ld reads the payload into memory twice and hashes it for a build ID, which for a large
    # patch takes longer than the rest of the build; gold copies it through small views. Nothing
    # reads a build ID from this program, so none is written.
    target_link_options(${target} PRIVATE -fuse-ld=gold
                        LINKER:--no-map-whole-files,--no-keep-files-mapped,--build-id=none)
  endif()
  set(payload "${CMAKE_CURRENT_BINARY_DIR}/${target}_tree.s")
  add_custom_target(${target}_pack
    COMMAND patch_packer "${dir}" "${payload}" ${format}
    BYPRODUCTS "${payload}"
    COMMENT "Packing ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE "${payload}")
  add_dependencies(${target} ${target}_pack)
endfunction()

function(add_patch_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PATCH_DIR" "")
  if(NOT arg_PATCH_DIR)
    message(FATAL_ERROR "add_patch_installer(${target}): PATCH_DIR is missing")
  endif()
  add_executable(${target} $<TARGET_OBJECTS:installer_main>)
  target_link_libraries(${target} PRIVATE installer_core)
  if(NOT WIN32)
    # Loading the shared C++ and C libraries takes longer than installing a small patch.
    target_link_options(${target} PRIVATE -static)
  endif()
  add_patch_tree(${target} "${arg_PATCH_DIR}")
endfunction()
