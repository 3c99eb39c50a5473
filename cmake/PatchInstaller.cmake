# add_patch_installer(<target> PATCH_DIR <folder> [ICON <file.ico>] [ALLOW_UNSAFE_NAMES])
#   An installer executable that carries the tree of <folder> and installs it. On Windows it
#   shows the icon <file.ico>, by default installer/installer.ico. The packer stops the build at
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

cmake_path(SET default_installer_icon NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../installer/installer.ico")

# The icon as the executable's first icon resource, the one Windows shows for the file.
function(add_installer_icon target icon)
  get_filename_component(icon "${icon}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${icon}")
    message(FATAL_ERROR "${target}: the icon ${icon} does not exist")
  endif()
  string(REPLACE "\\" "\\\\" quoted "${icon}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  set(resource "${CMAKE_CURRENT_BINARY_DIR}/${target}_icon.rc")
  file(CONFIGURE OUTPUT "${resource}" CONTENT "1 ICON \"@quoted@\"\n" @ONLY)
  # windres reports no dependencies, so a changed icon would otherwise go unnoticed.
  set_source_files_properties("${resource}" PROPERTIES OBJECT_DEPENDS "${icon}")
  target_sources(${target} PRIVATE "${resource}")
endfunction()

function(add_patch_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_UNSAFE_NAMES" "PATCH_DIR;ICON" "")
  if(NOT arg_PATCH_DIR)
    message(FATAL_ERROR "add_patch_installer(${target}): PATCH_DIR is missing")
  endif()
  if(NOT arg_ICON)
    set(arg_ICON "${default_installer_icon}")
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
    add_installer_icon(${target} "${arg_ICON}")
  endif()
endfunction()
