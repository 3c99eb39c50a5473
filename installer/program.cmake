# The installer's program as its stubs carry it (add_installer_stub), as small as it can be with
# the stacks of its error records as readable as ever.

# The sources of the libraries it is made of, by their full paths.
set(program_sources "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
set(program_libraries installer_flow installer_log platform payload paths_and_names)
if(NOT WIN32)
  list(APPEND program_libraries function_names)
endif()
foreach(library IN LISTS program_libraries)
  get_target_property(folder ${library} SOURCE_DIR)
  get_target_property(sources ${library} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE)
    list(APPEND program_sources "${source}")
    # A source that its folder builds with options of its own (the hashing, for speed) keeps them,
    # and is built apart.
    get_source_file_property(options "${source}" DIRECTORY "${folder}" COMPILE_OPTIONS)
    if(options)
      set_property(SOURCE "${source}" PROPERTY COMPILE_OPTIONS "${options}")
      set_property(SOURCE "${source}" PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endforeach()

# The C++ library's failures end the program without its exceptions (library_failures.cpp),
# which alone catches one to show its message.
list(APPEND program_sources "${CMAKE_CURRENT_SOURCE_DIR}/library_failures.cpp")
set_property(SOURCE library_failures.cpp PROPERTY COMPILE_OPTIONS -fexceptions)
set_property(SOURCE library_failures.cpp PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)

# All of its code in one translation unit, but for the hashing, built for speed: the debug
# information then describes each library function that the sources share once, not once per
# source, which the linker would keep every copy of. The program never throws nor catches: built
# without exceptions, it has no code to clean up after one (some 13 KB).
add_library(installer_program OBJECT ${program_sources})
set_target_properties(installer_program PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
target_include_directories(installer_program PRIVATE "${PROJECT_SOURCE_DIR}")
target_include_directories(installer_program SYSTEM PRIVATE
                           $<TARGET_PROPERTY:payload,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(installer_program PRIVATE ${program_flags} -fno-exceptions)
target_link_libraries(installer_program PUBLIC libbacktrace zstd_decoder)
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
