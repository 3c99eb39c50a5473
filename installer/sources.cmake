# The sources that more than one project builds: the name and path rules (the installer, the
# packing tool and the fuzz targets), the payload's reader (the installer, the tool, which
# checks that a stub carries no payload yet, and the payload fuzzer) and the platform layer (the
# installer and the tool).
set(installer_name_rule_sources names.cpp path.cpp percent.cpp quote.cpp temporary_names.cpp
    utf8.cpp)
list(TRANSFORM installer_name_rule_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
set(installer_payload_sources
    tree/appended.cpp tree/bytes_hash.cpp tree/bytes_hash_avx2.cpp tree/contents_reader.cpp
    tree/file_digest.cpp tree/payload_meta.cpp tree/tree.cpp)
list(TRANSFORM installer_payload_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
if(WIN32)
  set(installer_platform_sources console.cpp platform_windows.cpp)
else()
  set(installer_platform_sources console.cpp platform_posix.cpp)
endif()
list(TRANSFORM installer_platform_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")

# The one source built for AVX2; the program calls it only on a processor that has it. On Windows
# GCC cannot align the stack to the 32 bytes an aligned AVX move needs, so the assembler makes
# every such move an unaligned one.
set(avx2_flags -mavx2)
if(WIN32)
  list(APPEND avx2_flags -Wa,-muse-unaligned-vector-move)
endif()
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/tree/bytes_hash_avx2.cpp" PROPERTIES
                            COMPILE_OPTIONS "${avx2_flags}")
