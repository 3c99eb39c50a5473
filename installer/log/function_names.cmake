# The library `function_names` (function_name.cpp): a function's name as a stack frame shows it.
# The installer's stacks name their frames with it natively; on Windows the build does, when it
# packs an executable's stacks (stacks/), and the installer has the names as they are shown. Both
# this project and the tool's own build for the build machine define it from here.
add_library(function_names STATIC EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/function_name.cpp")
cmake_path(SET function_names_root NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../..")
target_include_directories(function_names PUBLIC "${function_names_root}")
