# Makes ${GAME} a fresh stand-in game folder (an empty Game.exe beside a www folder) and runs
# ${INSTALLER} in it with one key press on standard input.
file(REMOVE_RECURSE "${GAME}")
file(MAKE_DIRECTORY "${GAME}/www")
file(TOUCH "${GAME}/Game.exe")
file(WRITE "${GAME}.key" "\n")
execute_process(COMMAND "${INSTALLER}" WORKING_DIRECTORY "${GAME}" INPUT_FILE "${GAME}.key"
                RESULT_VARIABLE exit_code)
file(REMOVE "${GAME}.key")
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "the installer exited with ${exit_code}")
endif()
message(STATUS "Installed into ${GAME}")
