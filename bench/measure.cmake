# Included into the installer's own project by bench/run (CMAKE_PROJECT_INCLUDE): every compile,
# link and custom step then runs under bench/measure, which logs its time and peak memory.
foreach(rule IN ITEMS COMPILE LINK CUSTOM)
  set_property(GLOBAL PROPERTY RULE_LAUNCH_${rule} "${CMAKE_CURRENT_LIST_DIR}/measure ${BENCH_STEP_LOG}")
endforeach()
