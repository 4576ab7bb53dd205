# fennwick-cli's parts without a modem: the silence watch, the output while waiting, options, files.
if(TARGET fennwick_terminal)
  fennwick_add_test(terminal_unit_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_unit_test.cpp
    LIBS fennwick_terminal fennwick_payload_small
    LABELS app cli
    WINE_PARALLEL)
endif()

# Outside text on the terminal, in JSON and in the log files: every control escaped.
if(TARGET fennwick_terminal)
  fennwick_add_test(outside_text_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/outside_text_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The wait for an answer on standard input against signals on any thread (POSIX).
if(TARGET fennwick_terminal AND NOT WIN32)
  fennwick_add_test(console_posix_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_posix_test.cpp
    LIBS fennwick_terminal
    LABELS app cli)
endif()

# The log file: which empty logs are removed, writes that do not reach the file (POSIX).
if(TARGET fennwick_terminal AND NOT WIN32)
  fennwick_add_test(log_file_posix_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_file_posix_test.cpp
    LIBS fennwick_terminal
    LABELS app cli)
endif()

# The modem lock as a run of fennwick-cli holds it, on lock folders of the test's own (POSIX).
if(TARGET fennwick_terminal AND NOT WIN32)
  fennwick_add_test(modem_claim_posix_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_claim_posix_test.cpp
    LIBS fennwick_terminal
    LABELS app cli)
endif()

# The Windows console through handles of the test's own: console, pipe and NUL, escape sequences,
# file patterns, the closed console window (under Wine).
if(TARGET fennwick_terminal AND WIN32)
  fennwick_add_test(console_win32_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_win32_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The Windows console itself: Wine makes a console of a terminal only, so the program runs on a
# pseudo-terminal (script) and its exit code is the result.
if(TARGET fennwick_terminal AND WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(FENNWICK_SCRIPT_PROGRAM script)
  add_executable(console_terminal_win32_test ${CMAKE_CURRENT_LIST_DIR}/console_terminal_win32_test.cpp)
  target_link_libraries(console_terminal_win32_test PRIVATE fennwick_terminal GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(console_terminal_win32_test PRIVATE ${PROJECT_SOURCE_DIR})
  if(FENNWICK_SCRIPT_PROGRAM)
    add_test(NAME console_terminal_win32_test
             COMMAND ${FENNWICK_SCRIPT_PROGRAM} -qec "'${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:console_terminal_win32_test>'" /dev/null)
    set_tests_properties(console_terminal_win32_test PROPERTIES TIMEOUT 120 LABELS "wine;app;cli")
  endif()
endif()
