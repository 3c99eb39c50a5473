# The resources of a Windows program of the project (the installer stub, the packing tool): the
# icon Windows shows for the file, the application manifest Windows reads before it starts it,
# and the version information that Explorer's Properties, its tooltip and Task Manager show. A
# team's own icon and names reach an installer through the packing tool, which rewrites them.

cmake_path(SET default_installer_icon NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../installer/installer.ico")
cmake_path(SET installer_manifest NORMALIZE
           "${CMAKE_CURRENT_LIST_DIR}/../installer/installer.manifest")
# No company or copyright: the project's own programs name no one, and a team's name reaches an
# installer through the packing tool's --team.
set(default_patch_name "Patch installer")
set(default_patch_version "1.0.0")

# `text` as a resource script's string: UTF-8 (the script says so), '\' and '"' escaped.
function(_resource_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The four numbers of a version of one to four parts, zeros for the missing ones.
function(_version_numbers out target version)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${target}: the version \"${version}\" is not one to four numbers "
                        "joined by dots, such as 1.2 or 1.2.3")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "${target}: the version \"${version}\" has a part above 65535")
    endif()
  endforeach()
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# add_windows_resources(<target> <file name> <name> <version> <manifest>)
#   With the project's icon; <file name> is the name the program is shipped under; an empty name
#   or version takes the installer's default.
function(add_windows_resources target file_name name version manifest)
  set(icon "${default_installer_icon}")
  foreach(part name version)
    if("${${part}}" STREQUAL "")
      set(${part} "${default_patch_${part}}")
    endif()
  endforeach()
  _version_numbers(numbers ${target} "${version}")
  foreach(part icon manifest name version)
    _resource_string(${part}_string "${${part}}")
  endforeach()
  cmake_path(GET file_name STEM internal_name)
  _resource_string(target_string "${internal_name}")
  _resource_string(file_string "${file_name}")

  set(resource "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  file(CONFIGURE OUTPUT "${resource}" @ONLY CONTENT [[
#pragma code_page(65001)
// The first icon is the one Windows shows for the file.
1 ICON @icon_string@
// RT_MANIFEST (24), with the id Windows reads for a process.
1 24 @manifest_string@
// An application (FILETYPE 1) for 32 and 64 bit Windows NT (FILEOS 0x40004), in US English
// and UTF-16 (0x409, 1200).
1 VERSIONINFO
FILEVERSION @numbers@
PRODUCTVERSION @numbers@
FILEFLAGSMASK 0x3f
FILEFLAGS 0
FILEOS 0x40004
FILETYPE 1
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", @name_string@
      VALUE "FileVersion", @version_string@
      VALUE "InternalName", @target_string@
      VALUE "OriginalFilename", @file_string@
      VALUE "ProductName", @name_string@
      VALUE "ProductVersion", @version_string@
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]])
  # windres reports no dependencies, so a changed icon or manifest would otherwise go unnoticed.
  set_source_files_properties("${resource}" PROPERTIES OBJECT_DEPENDS
                              "${icon};${manifest}")
  target_sources(${target} PRIVATE "${resource}")
endfunction()
