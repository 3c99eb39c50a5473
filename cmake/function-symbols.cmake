# Writes the names of the functions that the given objects define, one a line, sorted: the
# symbols a linker told to keep only these (--retain-symbols-file) keeps.
#   cmake -DNM=<nm> -DOBJECTS=<object;...> -DOUTPUT=<file> -P function-symbols.cmake
execute_process(COMMAND "${NM}" --defined-only --portability ${OBJECTS}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  # "<name> <type> <value> [<size>]": code is T or t (W or w where it may be defined twice);
  # names that begin with a dot are sections and the assembler's own labels.
  if(line MATCHES "^([^. ][^ ]*) [TtWw] ")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(JOIN names "\n" text)
file(WRITE "${OUTPUT}" "${text}\n")
