# The sources of the name and path rules, which the installer, the build-time packer and the
# fuzz targets all build.
set(installer_name_rule_sources names.cpp path.cpp percent.cpp quote.cpp utf8.cpp)
list(TRANSFORM installer_name_rule_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
