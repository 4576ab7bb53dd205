# StopProcessByName against real child processes: copies of a small sleeper program.
add_executable(process_guard_sleeper ${CMAKE_CURRENT_LIST_DIR}/process_guard_sleeper.cpp)
target_link_libraries(process_guard_sleeper PRIVATE fennwick_host Threads::Threads)
fennwick_add_test(process_guard_tests
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_guard_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/process_guard_child_${FENNWICK_PLATFORM}.cpp
                  LIBS fennwick_host LABELS host)
add_dependencies(process_guard_tests process_guard_sleeper)
