# Whole-program tests of fennwick.exe under Wine and Xvfb (mingw build only): the program against
# the simulated modem of the native build, worked through its windows by fennwick-gui-driver.exe.
# Run inside scripts/wine-session. Screenshots go to <build>/artifacts/.
# The simulated modem: ${PROJECT_SOURCE_DIR}/build/native/sim/fennwick-modemsim unless the
# environment variable FENNWICK_MODEMSIM names another; scenarios that need it are skipped without it.
if(WIN32 AND TARGET fennwick)
  add_executable(fennwick-gui-driver ${CMAKE_CURRENT_LIST_DIR}/gui_driver.cpp)
  target_link_libraries(fennwick-gui-driver PRIVATE user32 comctl32)

  # The test build of the program (never shipped): the same program, whose form records every text
  # and state picture it is given (tests/e2e/form_recorder_win32.cpp in place of the shipped
  # form_observer_none.cpp), with the small firmware set.
  add_executable(fennwick-recorded WIN32 ${PROJECT_SOURCE_DIR}/app/win32/fennwick_app.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/form_recorder_win32.cpp
                                         ${PROJECT_SOURCE_DIR}/resources/fennwick.rc)
  target_link_libraries(fennwick-recorded PRIVATE fennwick_win32 fennwick_payload_small)
  target_include_directories(fennwick-recorded PRIVATE ${PROJECT_SOURCE_DIR})  # a test program: the whole tree
  set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/fennwick.rc TARGET_DIRECTORY fennwick-recorded
    PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/resources
               OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/resources/fennwick.manifest;${PROJECT_SOURCE_DIR}/resources/resource_ids.h")

  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(_e2e_sim ${PROJECT_SOURCE_DIR}/build/native/sim/fennwick-modemsim)
  # name:timeout in seconds
  set(_e2e_scenarios no_modem:120 plug_later:120 second_copy:120 full_update:600 wrong_version:180
                     failed_update:600 close_during_update:240 close_in_identity_read:180
                     missing_settings_file:120 payload_file_blocked:180 high_dpi:180)
  foreach(_entry IN LISTS _e2e_scenarios)
    string(REPLACE ":" ";" _parts ${_entry})
    list(GET _parts 0 _scenario)
    list(GET _parts 1 _timeout)
    add_test(NAME e2e_wine_${_scenario}
             COMMAND ${FENNWICK_TESTING_DIR}/wine-test-prefix
                     ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_gui_test.py
                     --scenario ${_scenario} --fennwick $<TARGET_FILE:fennwick>
                     --driver $<TARGET_FILE:fennwick-gui-driver> --sim ${_e2e_sim}
                     --recorded $<TARGET_FILE:fennwick-recorded>
                     --artifacts ${CMAKE_BINARY_DIR}/artifacts)
    # One program, one payload folder and one set of COM ports per prefix: one scenario per prefix.
    set_tests_properties(e2e_wine_${_scenario} PROPERTIES
                         TIMEOUT ${_timeout} COST ${_timeout} LABELS "wine;e2e" SKIP_RETURN_CODE 77
                         RESOURCE_GROUPS wine_prefix:1)
  endforeach()
endif()
