# fennwick-cli station against simulated modems that come and go (Linux): 16 at once against one,
# modems per hour, the station's CPU time and peak memory over a stream of arrivals. A program,
# not a test.
if(NOT WIN32 AND TARGET fennwick-modemsim AND TARGET fennwick-cli)
  add_executable(fennwick-station-bench ${CMAKE_CURRENT_LIST_DIR}/station_bench.cpp)
  target_compile_definitions(fennwick-station-bench PRIVATE
    FENNWICK_MODEMSIM_PATH="$<TARGET_FILE:fennwick-modemsim>"
    FENNWICK_CLI_PATH="$<TARGET_FILE:fennwick-cli>")
  add_dependencies(fennwick-station-bench fennwick-modemsim fennwick-cli)
endif()
