# add_patch_installer(<target> PATCH_DIR <folder> [ICON <file.ico>] [NAME <patch name>]
#                     [TEAM <team>] [VERSION <patch version>] [ALLOW_UNSAFE_NAMES])
#   An installer executable that carries the tree of <folder> and installs it. On Windows it
#   shows the icon <file.ico>, by default installer/installer.ico, and its version information
#   names the patch, the team and the patch's version (one to four numbers joined by dots), by
#   default the project's own (cmake/WindowsResources.cmake). The packer stops the build at
#   entries that would not install as meant on a player's machine (bad escapes, names Windows
#   cannot create or tells apart only by letter case, symbolic links, ...), naming each;
#   ALLOW_UNSAFE_NAMES makes those warnings, for trees that test the installer's own errors.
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
    # GNU ld reads the payload into memory twice and hashes it for a build ID, which for a large
    # patch takes longer than the rest of the build; gold copies it through small views. Nothing
    # reads a build ID from this program, so none is written.
    target_link_options(${target} PRIVATE -fuse-ld=gold
                        LINKER:--no-map-whole-files,--no-keep-files-mapped,--build-id=none)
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

include("${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake")

function(add_patch_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_UNSAFE_NAMES" "PATCH_DIR;ICON;NAME;TEAM;VERSION" "")
  if(NOT arg_PATCH_DIR)
    message(FATAL_ERROR "add_patch_installer(${target}): PATCH_DIR is missing")
  endif()
  add_executable(${target} $<TARGET_OBJECTS:installer_main>)
  target_link_libraries(${target} PRIVATE installer_core)
  if(NOT WIN32)
    # Loading the shared C++ and C libraries takes longer than installing a small patch.
    target_link_options(${target} PRIVATE -static)
  endif()
  set(allow "")
  if(arg_ALLOW_UNSAFE_NAMES)
    set(allow ALLOW_UNSAFE_NAMES)
  endif()
  add_patch_tree(${target} "${arg_PATCH_DIR}" ${allow})
  if(WIN32)
    add_windows_resources(${target} "${arg_ICON}" "${arg_NAME}" "${arg_TEAM}" "${arg_VERSION}")
  endif()
endfunction()
