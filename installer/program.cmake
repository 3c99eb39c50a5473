# The installer's program as its stubs carry it (add_installer_stub), as small as it can be with
# the stacks of its error records as readable as ever.

# All of its code in one translation unit, but for the hashing, built for speed: the debug
# information then describes each library function that the sources share once, not once per
# source, which the linker would keep every copy of.
add_library(installer_program OBJECT main.cpp ${core_sources} ${installer_platform_sources}
            ${installer_name_rule_sources} ${installer_payload_sources})
set_target_properties(installer_program PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
set_property(SOURCE ${hashing_sources} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(installer_program PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
if(CMAKE_CROSSCOMPILING)
  target_include_directories(installer_program SYSTEM PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/xxhash")
endif()
target_compile_options(installer_program PRIVATE ${program_flags})
target_link_libraries(installer_program PUBLIC libbacktrace zstd)
# Whatever nothing refers to is left out: on Windows, where the unwinding tables refer to every
# function, that is the libraries' unused data.
target_link_options(installer_program INTERFACE ${program_link_options} LINKER:--gc-sections)

# libbacktrace names a stack's functions from the symbol table, and reads only its functions:
# the stubs keep the symbols of the program's own, and on Windows those of the C runtime's
# start-up, whose frames follow main. The rest (sections, data, the functions of the libraries,
# whose code has no line information to show) would be most of the table.
set(symbol_objects $<TARGET_OBJECTS:installer_program>)
if(WIN32)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=crt2.o
                  OUTPUT_VARIABLE startup OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND symbol_objects "${startup}")
endif()
set(symbols "${CMAKE_CURRENT_BINARY_DIR}/installer_program_symbols.txt")
set(symbols_script "${PROJECT_SOURCE_DIR}/cmake/function-symbols.cmake")
add_custom_command(OUTPUT "${symbols}"
  COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DOBJECTS=${symbol_objects}" "-DOUTPUT=${symbols}"
          -P "${symbols_script}"
  DEPENDS ${symbol_objects} "${symbols_script}"
  VERBATIM)
add_custom_target(installer_program_symbols DEPENDS "${symbols}")
target_link_options(installer_program INTERFACE "LINKER:--retain-symbols-file=${symbols}")
set_property(TARGET installer_program APPEND PROPERTY INTERFACE_LINK_DEPENDS "${symbols}")

if(WIN32)
  # Of the debug information only what libbacktrace reads, and only the program's own. The
  # linker shortens long section names (".debug_info") once symbols are left out, unless told.
  set(script "${CMAKE_CURRENT_SOURCE_DIR}/program.ld")
  target_link_options(installer_program INTERFACE "LINKER:-T,${script}"
                      LINKER:--enable-long-section-names)
  set_property(TARGET installer_program APPEND PROPERTY INTERFACE_LINK_DEPENDS "${script}")
else()
  # GCC's libbacktrace reads compressed debug sections (its reader for Windows does not).
  target_link_options(installer_program INTERFACE LINKER:--compress-debug-sections=zlib)
endif()
