# The kits a release offers translation teams: everything needed to make a player's installer
# without a compiler. Both carry the Windows stub, so they are made by the Windows build:
#   kit_windows  build/windows/patch-installer-kit-windows.zip: pack_installer.exe
#   kit_linux    build/windows/patch-installer-kit-linux.zip: pack_installer for the build machine
# each with installer_stub.exe and kit/HOW-TO.txt.

function(add_kit target archive tool tool_name)
  set(folder "${CMAKE_BINARY_DIR}/${target}")
  set(zip "${CMAKE_BINARY_DIR}/${archive}")
  add_custom_command(OUTPUT "${zip}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${tool}" "${folder}/${tool_name}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:installer_stub>" "${folder}/installer_stub.exe"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/kit/HOW-TO.txt" "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${folder}" "${CMAKE_COMMAND}" -E tar cf "${zip}"
            --format=zip ${tool_name} installer_stub.exe HOW-TO.txt
    DEPENDS "${tool}" installer_stub "${PROJECT_SOURCE_DIR}/kit/HOW-TO.txt"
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
