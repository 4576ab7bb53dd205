# The engine's serial link, AT exchange and trace streams.
# The trace tests, the link's error texts and the pure tables run everywhere (also under Wine); the
# link and the exchange run natively against the pseudo-terminal fixture.
if(WIN32)
  set(_system_error_source ${CMAKE_CURRENT_LIST_DIR}/system_error_win32.cpp)
else()
  set(_system_error_source ${CMAKE_CURRENT_LIST_DIR}/system_error_posix.cpp)
endif()
fennwick_add_test(engine_log_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp ${CMAKE_CURRENT_LIST_DIR}/link_error_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/link_tables_test.cpp ${_system_error_source}
  LIBS fennwick_engine
  LABELS engine
  WINE_PARALLEL)

if(NOT WIN32)
  fennwick_add_test(serial_link_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_link_test.cpp ${CMAKE_CURRENT_LIST_DIR}/at_exchange_test.cpp
    LIBS fennwick_engine fennwick_pty
    LABELS engine)
endif()

# The Windows link and AT exchange against the simulated modem (the native build's program, see
# tests/support/modem_sim.cmake), under Wine only: natively every case of it is already pinned,
# byte for byte, by the link and exchange tests above on the pseudo-terminal fixture.
if(WIN32)
  fennwick_add_test(at_session_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/at_session_test.cpp
    LIBS fennwick_engine fennwick_modemsim_fixture
    LABELS engine sim)
endif()

# The Windows link against the answers of real COM drivers (a tripped abort-on-error line, a
# pulled USB device), given by a fake behind the link's table of COM calls.
if(WIN32)
  fennwick_add_test(link_driver_answers_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_driver_answers_win32_test.cpp
    LIBS fennwick_engine
    LABELS engine
    WINE_PARALLEL)
endif()
