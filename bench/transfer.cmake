# Benchmarks of the block transfer: programs, not tests (CTest does not run them).

# BlockChecksum against memcpy (Google Benchmark, where the library is installed).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(fennwick-checksum-bench ${CMAKE_CURRENT_LIST_DIR}/checksum_bench.cpp)
  target_link_libraries(fennwick-checksum-bench PRIVATE fennwick_engine benchmark::benchmark)
endif()

# DownloadFile against the ceiling of the pseudo-terminal, through the simulated modem (Linux).
if(NOT WIN32 AND TARGET fennwick-modemsim)
  add_executable(fennwick-transfer-bench ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp)
  target_link_libraries(fennwick-transfer-bench PRIVATE fennwick_engine fennwick_firmware_set)
  target_compile_definitions(fennwick-transfer-bench PRIVATE
    FENNWICK_MODEMSIM_PATH="$<TARGET_FILE:fennwick-modemsim>")
  add_dependencies(fennwick-transfer-bench fennwick-modemsim)
endif()
