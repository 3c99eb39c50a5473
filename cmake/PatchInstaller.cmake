# add_patch_installer(<target> PATCH_DIR <folder> [ICON <file.ico>] [NAME <patch name>]
#                     [TEAM <team>] [VERSION <patch version>] [ALLOW_UNSAFE_NAMES] [UNDO]
#                     [GAME <folder>])
#   An installer that carries the tree of <folder> and installs it: the file
#   packed/<target>[.exe] in the current binary folder, made by the packing tool from the installer
#   stub, exactly as a team makes it from the kit. On Windows it shows the icon <file.ico>, by
#   default installer/installer.ico, and its version information names the patch, the team and
#   the patch's version (one to four numbers joined by dots), by default the project's own
#   (cmake/WindowsResources.cmake); the tool writes any of these into the installer made from
#   the shared stub, as it does for a team with the kit. The tool stops the build at entries that would not install as meant on a player's machine
#   (bad escapes, names Windows cannot create or tells apart only by letter case, symbolic links,
#   ...), naming each; ALLOW_UNSAFE_NAMES makes those warnings, for trees that test the
#   installer's own errors. UNDO makes the installer write beside the game, before it replaces
#   anything, a restore installer ("Restore <target>[.exe]") that puts the game's files back;
#   GAME names the team's copy of the game the patch is made for, whose files the player's must
#   match. The target's property INSTALLER_FILE names the file.
#
# The tool tells the build which files and folders it packed, so the installer is packed again
# only when one of them, the stub or the tool changed. No payload file name passes through CMake.

include("${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake")

# add_installer_stub(<target> <file name>)
#   An installer stub: the installer with no payload, which the packing tool appends one to. On
#   Windows its resources name it <file name> and carry the project's own identity.
function(add_installer_stub target file_name)
  add_executable(${target})
  target_link_libraries(${target} PRIVATE installer_program)
  add_dependencies(${target} installer_program_symbols)
  if(WIN32)
    add_windows_resources(${target} "${file_name}" "" "" "${installer_manifest}")
    pack_stacks_after_link(${target})
  else()
    # Loading the shared C++ and C libraries takes longer than installing a small patch.
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

function(add_patch_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_UNSAFE_NAMES;UNDO" "PATCH_DIR;ICON;NAME;TEAM;VERSION;GAME"
                        "")
  if(NOT arg_PATCH_DIR)
    message(FATAL_ERROR "add_patch_installer(${target}): PATCH_DIR is missing")
  endif()
  get_filename_component(dir "${arg_PATCH_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "${target}: the patch folder ${dir} does not exist")
  endif()
  set(identity "")
  set(icon "")
  if(WIN32)
    if(NOT "${arg_ICON}" STREQUAL "")
      get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND identity --icon "${icon}")
    endif()
    foreach(part NAME TEAM VERSION)
      if(NOT "${arg_${part}}" STREQUAL "")
        string(TOLOWER "${part}" option)
        list(APPEND identity "--${option}" "${arg_${part}}")
      endif()
    endforeach()
  endif()
  set(stub installer_stub)
  set(allow "")
  if(arg_ALLOW_UNSAFE_NAMES)
    set(allow --allow-unsafe-names)
  endif()
  set(choices "")
  if(arg_UNDO)
    list(APPEND choices --undo)
  endif()
  if(arg_GAME)
    get_filename_component(game "${arg_GAME}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND choices --game "${game}")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/packed/${target}${CMAKE_EXECUTABLE_SUFFIX}")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/packed")
  add_custom_command(OUTPUT "${output}"
    COMMAND host_pack_installer "${dir}" "${output}" --stub "$<TARGET_FILE:${stub}>" ${allow}
            ${identity} ${choices} --depfile "${output}.d"
    DEPENDS ${stub} "$<TARGET_FILE:${stub}>" ${icon} host_pack_installer
            "$<TARGET_FILE:host_pack_installer>"
    DEPFILE "${output}.d"
    COMMENT "Packing ${dir} into ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_target_properties(${target} PROPERTIES INSTALLER_FILE "${output}")
endfunction()
