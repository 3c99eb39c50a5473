# The kits for translation teams: everything needed to make a player's installer without a
# compiler. Both carry the Windows stub, so they are made by the Windows build:
#   kit_windows  build/windows/patch-installer-kit-windows.zip: pack_installer.exe
#   kit_linux    build/windows/patch-installer-kit-linux.zip: pack_installer for the build machine
# each with installer_stub.exe, HOW-TO.txt (kit/HOW-TO-intro.txt, then the packing rules of
# docs/packing.md as plain text) and the read-mes a team ships to its players (kit/for-players),
# all texts as Windows' Notepad reads them. Each zip is the same bytes from the same sources
# (cmake/kit-zip.py), its files dated SOURCE_DATE_EPOCH as it was when the build was configured
# (tools/release-kits gives the commit's time), else 1980-01-01.
if(NOT WIN32)
  return()
endif()

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR
          "python3 not found, which writes the kits' HOW-TO.txt: install the Debian package python3")
endif()
set(kit_time "$ENV{SOURCE_DATE_EPOCH}")
if(kit_time STREQUAL "")
  set(kit_time 0)
elseif(NOT kit_time MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH=${kit_time}: not a time in seconds since 1970")
endif()
set(how_to "${CMAKE_BINARY_DIR}/kit-texts/HOW-TO.txt")
set(how_to_sources "${PROJECT_SOURCE_DIR}/kit/HOW-TO-intro.txt"
    "${PROJECT_SOURCE_DIR}/docs/packing.md")
add_custom_command(OUTPUT "${how_to}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/kit-how-to.py" ${how_to_sources}
          "${how_to}"
  DEPENDS ${how_to_sources} "${PROJECT_SOURCE_DIR}/cmake/kit-how-to.py"
  COMMENT "Writing the kits' HOW-TO.txt from docs/packing.md"
  VERBATIM)

# Each text as <file in the kit>=<source>.
set(kit_texts "HOW-TO.txt=${how_to}")
foreach(read_me README-en.txt README-zh-Hans.txt README-ja.txt)
  list(APPEND kit_texts "for-players/${read_me}=${PROJECT_SOURCE_DIR}/kit/for-players/${read_me}")
endforeach()

function(add_kit target archive tool tool_name)
  set(folder "${CMAKE_BINARY_DIR}/${target}")
  set(zip "${CMAKE_BINARY_DIR}/${archive}")
  set(names "")
  set(sources "")
  set(copies "")
  foreach(text IN LISTS kit_texts)
    string(REGEX REPLACE "=.*" "" name "${text}")
    string(REGEX REPLACE "^[^=]*=" "" source "${text}")
    list(APPEND names "${name}")
    list(APPEND sources "${source}")
    list(APPEND copies COMMAND "${CMAKE_COMMAND}" "-DIN=${source}" "-DOUT=${folder}/${name}" -P
         "${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake")
  endforeach()
  add_custom_command(OUTPUT "${zip}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${tool}" "${folder}/${tool_name}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:installer_stub>" "${folder}/installer_stub.exe"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}/for-players"
    ${copies}
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/kit-zip.py" "${zip}" ${kit_time}
            "${folder}" ${tool_name} installer_stub.exe ${names}
    DEPENDS "${tool}" installer_stub ${sources} "${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake"
            "${PROJECT_SOURCE_DIR}/cmake/kit-zip.py"
    COMMENT "Collecting ${archive}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${zip}")
endfunction()

add_kit(kit_windows patch-installer-kit-windows.zip "$<TARGET_FILE:pack_installer>"
        pack_installer.exe)
add_dependencies(kit_windows pack_installer)
add_kit(kit_linux patch-installer-kit-linux.zip "$<TARGET_FILE:host_pack_installer>"
        pack_installer)
add_dependencies(kit_linux host_pack_installer)
