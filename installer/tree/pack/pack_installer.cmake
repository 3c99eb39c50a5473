# The packing tool and its library, built by the main project and, for the build machine, by
# tree/host; the includer provides installer_names (the name rules), installer_payload (the
# payload's reader) and installer_platform (the system calls).
set(pack_installer_version 1.0.0)
add_library(installer_packing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/compression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elf_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/originals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stub_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stub_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temporary_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_names.cpp)
target_include_directories(installer_packing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(installer_packing PUBLIC installer_payload installer_names installer_platform)

add_executable(pack_installer ${CMAKE_CURRENT_LIST_DIR}/pack_installer.cpp)
target_link_libraries(pack_installer PRIVATE installer_packing)
target_compile_definitions(pack_installer PRIVATE PACK_INSTALLER_VERSION="${pack_installer_version}")
# Static, so that the one file runs on a team's machine with nothing beside it; on Windows wmain,
# so that names arrive as UTF-16.
if(WIN32)
  # Without symbols and debug information (-s): the tool shows no stacks, and they would be seven
  # eighths of the file the Windows kit carries.
  target_link_options(pack_installer PRIVATE -municode -static -s)
  # Its own manifest (long paths) and version information, and the project's icon.
  include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/WindowsResources.cmake")
  add_windows_resources(pack_installer pack_installer.exe pack_installer "${default_patch_team}"
                        ${pack_installer_version} "${CMAKE_CURRENT_LIST_DIR}/pack_installer.manifest")
else()
  target_link_options(pack_installer PRIVATE -static)
endif()
