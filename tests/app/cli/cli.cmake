# fennwick-cli's parts without a modem: the silence watch, the output while waiting, options, files.
if(TARGET fennwick_terminal)
  fennwick_add_test(terminal_unit_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_unit_test.cpp
    LIBS fennwick_terminal fennwick_payload_small
    LABELS app cli
    WINE_PARALLEL)
endif()

# One update as the output shows it, without a modem: the live line, piped lines, JSON progress;
# the rows of several modems at a terminal's width.
if(TARGET fennwick_terminal)
  fennwick_add_test(terminal_display_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/output/terminal_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/output/modem_rows_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# What a modem's row says its update is at, from a session's events (update --all, the station).
if(TARGET fennwick_terminal)
  fennwick_add_test(row_phase_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/output/row_phase_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# Outside text on the terminal, in JSON and in the log files: every control escaped.
if(TARGET fennwick_terminal)
  fennwick_add_test(outside_text_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/output/outside_text_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The wait for an answer on standard input against signals on any thread (POSIX).
if(TARGET fennwick_terminal AND NOT WIN32)
  fennwick_add_test(console_posix_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/console_posix_test.cpp
    LIBS fennwick_terminal
    LABELS app cli)
endif()

# The log file: which empty logs are removed, writes that do not reach the file (POSIX).
if(TARGET fennwick_terminal AND NOT WIN32)
  fennwick_add_test(log_file_posix_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/log_file_posix_test.cpp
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
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/console_win32_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The Windows console itself: Wine makes a console of a terminal only, so the program runs on a
# pseudo-terminal (script) and its exit code is the result.
if(TARGET fennwick_terminal AND WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(FENNWICK_SCRIPT_PROGRAM script)
  add_executable(console_terminal_win32_test ${CMAKE_CURRENT_LIST_DIR}/platform/console_terminal_win32_test.cpp)
  target_link_libraries(console_terminal_win32_test PRIVATE fennwick_terminal GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(console_terminal_win32_test PRIVATE ${PROJECT_SOURCE_DIR})
  if(FENNWICK_SCRIPT_PROGRAM)
    add_test(NAME console_terminal_win32_test
             COMMAND ${FENNWICK_SCRIPT_PROGRAM} -qec "'${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:console_terminal_win32_test>'" /dev/null)
    set_tests_properties(console_terminal_win32_test PROPERTIES TIMEOUT 120 LABELS "wine;app;cli")
  endif()
endif()

# The history's records, their reader, the filters, the table and the CSV of `history`.
if(TARGET fennwick_terminal)
  fennwick_add_test(history_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The history file: a torn last line, a link in its place, a write that does not fit, writers at
# once in two threads and two processes (POSIX).
if(TARGET fennwick_terminal AND NOT WIN32)
  fennwick_add_test(history_posix_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/history_posix_test.cpp
    LIBS fennwick_terminal
    LABELS app cli)
  # The fingerprint of a set folder against the one the build gives the carried set.
  fennwick_build_info(history_posix_test small)
  get_property(_history_small_dir GLOBAL PROPERTY FENNWICK_PAYLOAD_SMALL_DIR)
  target_compile_definitions(history_posix_test PRIVATE FENNWICK_SMALL_SET_DIR="${_history_small_dir}")
endif()

# fennwick-cli's checks of a firmware set (archives, SHA256SUMS, the built-in manifest) on folders,
# with the small set carried.
if(TARGET fennwick_terminal)
  fennwick_add_test(cli_firmware_check_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_firmware_check_test.cpp
    LIBS fennwick_terminal fennwick_payload_small
    LABELS app cli
    WINE_PARALLEL)
endif()

# fennwick-cli's words and codes for a session's reports, and the end and history record of a
# session: tables, no modem.
if(TARGET fennwick_terminal)
  fennwick_add_test(session_words_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_words_test.cpp
    LIBS fennwick_terminal fennwick_payload_small
    LABELS app cli
    WINE_PARALLEL)
  fennwick_build_info(session_words_test small)  # the history record's set fingerprint
endif()

# What probe advises (mode x version family x version), the carried set's version from the history,
# and the words of a yes-or-no question.
if(TARGET fennwick_terminal)
  fennwick_add_test(probe_verdict_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_verdict_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The station's decisions (app/core/station.h, cli_station.h, host/modem_places.h), from tables.
if(TARGET fennwick_terminal)
  fennwick_add_test(station_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/station_test.cpp
    LIBS fennwick_terminal fennwick_payload_small
    LABELS app cli
    WINE_PARALLEL)
  fennwick_build_info(station_test small)
endif()
