# Checks a Windows installer's image as the player gets it: a console program that imports only
# Windows' own DLLs, so that it needs nothing beside it; and carrying the five images of its icon,
# its manifest and its version information.
#   cmake -DOBJDUMP=<objdump> -DIMAGE=<installer.exe> -P check_image.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${IMAGE}" OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)

set(problems "")
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  list(APPEND problems "no imports found")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    list(APPEND problems "imports ${dll}")
  endif()
endforeach()
if(NOT dump MATCHES "\nSubsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)")
  list(APPEND problems "not a console program")
endif()
# Resource type 3 holds the icon's images, type 14 (0xe) the group that names them.
if(NOT dump MATCHES "Entry: ID: 0x000003, [^\n]*\n[^\n]*Name Table: [^\n]*IDs: 5\n")
  list(APPEND problems "no icon with five images")
endif()
if(NOT dump MATCHES "Entry: ID: 0x00000e, ")
  list(APPEND problems "no icon group")
endif()
# Type 24 (0x18), the manifest, and type 16 (0x10), the version information: each one, with id 1.
foreach(type 18 10)
  if(NOT dump MATCHES "Entry: ID: 0x0000${type}, [^\n]*\n[^\n]*Name Table: [^\n]*IDs: 1\n[^\n]*Entry: ID: 0x000001,")
    list(APPEND problems "no resource of type 0x${type} with id 1")
  endif()
endforeach()

if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "${IMAGE}: ${text}\n${imports}")
endif()
message(STATUS "${IMAGE}: ${imports}")
