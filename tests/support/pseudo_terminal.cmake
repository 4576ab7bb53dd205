# A pseudo-terminal fixture for tests that need a serial port, and a process that holds one: POSIX only.
if(NOT WIN32)
  add_library(fennwick_pty STATIC ${CMAKE_CURRENT_LIST_DIR}/pseudo_terminal.cpp ${CMAKE_CURRENT_LIST_DIR}/port_holder_posix.cpp)
  target_include_directories(fennwick_pty PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(fennwick_pty PUBLIC Threads::Threads)
endif()
if(NOT WIN32 AND FENNWICK_BUILD_TESTS)
  fennwick_add_test(pseudo_terminal_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pseudo_terminal_test.cpp
                    LIBS fennwick_pty LABELS support)
endif()
