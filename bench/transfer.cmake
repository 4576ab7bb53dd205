# Benchmarks of the block transfer: programs, not tests (CTest does not run them).

# BlockChecksum against memcpy (Google Benchmark, where the library is installed).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(fennwick-checksum-bench ${CMAKE_CURRENT_LIST_DIR}/checksum_bench.cpp)
  target_link_libraries(fennwick-checksum-bench PRIVATE fennwick_engine benchmark::benchmark)
endif()
