# One discovery pass over a large registry export (POSIX: the registry is a file there).
if(NOT WIN32)
  add_executable(fennwick-registry-bench ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp)
  target_link_libraries(fennwick-registry-bench PRIVATE fennwick_host)
endif()
