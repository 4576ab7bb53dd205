# fennwick-cli end to end against the simulated modem. The program under test is the test build of
# fennwick-cli: the same sources with the small firmware set, so that runs stay short, and a clock
# whose fixed pauses are short while its time limits are real (tests/support/quick_pause_clock.h).
# Natively every case; under Wine the update and probe cases (the rest need the native build's
# files and signals).
if(TARGET fennwick_terminal)
  get_property(_cli_small_dir GLOBAL PROPERTY FENNWICK_PAYLOAD_SMALL_DIR)
  add_executable(fennwick-cli-small ${CMAKE_CURRENT_LIST_DIR}/cli/test_build/fennwick_cli_test_main.cpp)
  target_link_libraries(fennwick-cli-small PRIVATE fennwick_terminal fennwick_payload_small Threads::Threads)
  target_include_directories(fennwick-cli-small PRIVATE ${PROJECT_SOURCE_DIR})  # its test clock in tests/support
  fennwick_build_info(fennwick-cli-small small)

  set(_cli_test_sources ${CMAKE_CURRENT_LIST_DIR}/cli/cli_e2e_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/cli/cli_json_engine_text_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/cli/cli_process_${FENNWICK_PLATFORM}.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/cli/cli_working_folder.cpp)
  if(NOT WIN32)
    list(APPEND _cli_test_sources ${CMAKE_CURRENT_LIST_DIR}/cli/cli_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_default_places_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_edges_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_log_file_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_history_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_screen_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_child_posix.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_many_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_probe_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_station_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_hostile_modem_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_modem_lock_posix_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_start_posix_test.cpp)
  else()
    list(APPEND _cli_test_sources ${CMAKE_CURRENT_LIST_DIR}/cli/cli_log_file_win32_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_paths_win32_test.cpp)
  endif()
  fennwick_add_test(cli_e2e_test
    SOURCES ${_cli_test_sources}
    LIBS fennwick_host fennwick_payload_small fennwick_modemsim_fixture fennwick_json
    LABELS e2e cli sim
    TIMEOUT 900)
  target_compile_definitions(cli_e2e_test PRIVATE
    FENNWICK_CLI_PATH="$<TARGET_FILE:fennwick-cli-small>"
    FENNWICK_SMALL_SET_DIR="${_cli_small_dir}"
    FENNWICK_PROJECT_VERSION="${PROJECT_VERSION}"
    FENNWICK_CXX_COMPILER_ID="${CMAKE_CXX_COMPILER_ID}"
    FENNWICK_BUILD_TYPE="${CMAKE_BUILD_TYPE}")
  add_dependencies(cli_e2e_test fennwick-cli-small)
  # Another updater in a process of its own (tests/host/modem_lock_holder.cpp); another holder of a port.
  if(NOT WIN32)
    target_link_libraries(cli_e2e_test PRIVATE fennwick_pty)
    target_compile_definitions(cli_e2e_test PRIVATE FENNWICK_LOCK_HOLDER_PATH="$<TARGET_FILE:modem_lock_holder>")
    add_dependencies(cli_e2e_test modem_lock_holder)
  endif()
  # A stand-in for the connection manager that the start of an update stops (native cases).
  if(NOT WIN32 AND TARGET process_guard_sleeper)
    target_compile_definitions(cli_e2e_test PRIVATE FENNWICK_SLEEPER_PATH="$<TARGET_FILE:process_guard_sleeper>")
    add_dependencies(cli_e2e_test process_guard_sleeper)
    # Every update stops a process of that name: the case runs with no other test beside it.
    set(_cli_serial "${CMAKE_CURRENT_BINARY_DIR}/cli_e2e_test_serial.cmake")
    file(WRITE "${_cli_serial}"
         "list(FIND cli_e2e_test_TESTS CliStartUp.StopsTheConnectionManagerByItsProcessName _at)\n"
         "if(NOT _at EQUAL -1)\n"
         "  set_tests_properties(CliStartUp.StopsTheConnectionManagerByItsProcessName PROPERTIES RUN_SERIAL TRUE)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_cli_serial}")
  endif()

  # The fault matrix: whole updates against a faulty simulated modem, one CTest test per row (the
  # rows run in parallel). Natively only (it sends signals and limits the file size of the child).
  if(NOT WIN32)
    fennwick_add_test(cli_fault_matrix_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/fault_matrix_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/cli/cli_process_${FENNWICK_PLATFORM}.cpp
              ${CMAKE_CURRENT_LIST_DIR}/cli/cli_working_folder.cpp
              ${CMAKE_CURRENT_LIST_DIR}/cli/cli_child_posix.cpp
      LIBS fennwick_host fennwick_payload_small fennwick_modemsim_fixture
      LABELS e2e cli sim matrix
      TIMEOUT 600)
    target_compile_definitions(cli_fault_matrix_test PRIVATE
      FENNWICK_CLI_PATH="$<TARGET_FILE:fennwick-cli-small>"
      FENNWICK_SMALL_SET_DIR="${_cli_small_dir}")
    add_dependencies(cli_fault_matrix_test fennwick-cli-small fennwick-modemsim)
  endif()
endif()
