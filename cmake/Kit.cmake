# The kits for translation teams: everything needed to make a player's installer without a
# compiler. Both carry the Windows stub, so they are made by the Windows build:
#   kit_windows  build/windows/patch-installer-kit-windows.zip: pack_installer.exe
#   kit_linux    build/windows/patch-installer-kit-linux.zip: pack_installer for the build machine
# each with installer_stub.exe, kit/HOW-TO.txt and the read-mes a team ships to its players
# (kit/for-players), all texts as Windows' Notepad reads them.

set(kit_texts HOW-TO.txt for-players/README-en.txt for-players/README-zh-Hans.txt
    for-players/README-ja.txt)

function(add_kit target archive tool tool_name)
  set(folder "${CMAKE_BINARY_DIR}/${target}")
  set(zip "${CMAKE_BINARY_DIR}/${archive}")
  set(text_copies "")
  set(text_sources "")
  foreach(text IN LISTS kit_texts)
    list(APPEND text_sources "${PROJECT_SOURCE_DIR}/kit/${text}")
    list(APPEND text_copies COMMAND "${CMAKE_COMMAND}" "-DIN=${PROJECT_SOURCE_DIR}/kit/${text}"
         "-DOUT=${folder}/${text}" -P "${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake")
  endforeach()
  add_custom_command(OUTPUT "${zip}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${tool}" "${folder}/${tool_name}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:installer_stub>" "${folder}/installer_stub.exe"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}/for-players"
    ${text_copies}
    COMMAND "${CMAKE_COMMAND}" -E chdir "${folder}" "${CMAKE_COMMAND}" -E tar cf "${zip}"
            --format=zip ${tool_name} installer_stub.exe ${kit_texts}
    DEPENDS "${tool}" installer_stub ${text_sources} "${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake"
    COMMENT "Collecting ${archive}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${zip}")
endfunction()

if(WIN32)
  add_kit(kit_windows patch-installer-kit-windows.zip "$<TARGET_FILE:pack_installer>"
          pack_installer.exe)
  add_dependencies(kit_windows pack_installer)
  add_kit(kit_linux patch-installer-kit-linux.zip "$<TARGET_FILE:host_pack_installer>"
          pack_installer)
  add_dependencies(kit_linux host_pack_installer)
endif()
