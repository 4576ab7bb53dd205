# fennwick-cli update --all against 1, 2, 4 and 8 simulated modems with the full carried set (Linux):
# wall time against one modem, CPU time, peak memory. A program, not a test.
if(NOT WIN32 AND TARGET fennwick-modemsim AND TARGET fennwick-cli)
  add_executable(fennwick-many-bench ${CMAKE_CURRENT_LIST_DIR}/many_modems_bench.cpp)
  target_compile_definitions(fennwick-many-bench PRIVATE
    FENNWICK_MODEMSIM_PATH="$<TARGET_FILE:fennwick-modemsim>"
    FENNWICK_CLI_PATH="$<TARGET_FILE:fennwick-cli>")
  add_dependencies(fennwick-many-bench fennwick-modemsim fennwick-cli)
endif()
