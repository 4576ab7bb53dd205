# The engine's serial link, AT exchange and trace streams.
# The trace tests run everywhere (also under Wine); the link and the exchange run natively against
# the pseudo-terminal fixture.
fennwick_add_test(engine_log_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  LIBS fennwick_engine
  LABELS engine)

if(NOT WIN32)
  fennwick_add_test(serial_link_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_link_test.cpp ${CMAKE_CURRENT_LIST_DIR}/at_exchange_test.cpp
    LIBS fennwick_engine fennwick_pty
    LABELS engine)
endif()

# The link and the AT exchange against the simulated modem (a Linux program): natively the one of
# this build; under Wine the one of the native build beside it (build/native) unless
# FENNWICK_MODEMSIM names another. Without the program the cases are skipped.
if(WIN32)
  set(_sim_process_platform ${CMAKE_CURRENT_LIST_DIR}/sim_process_win32.cpp)
  set(_sim_default ${PROJECT_SOURCE_DIR}/build/native/sim/fennwick-modemsim)
else()
  set(_sim_process_platform ${CMAKE_CURRENT_LIST_DIR}/sim_process_posix.cpp)
  set(_sim_default $<TARGET_FILE:fennwick-modemsim>)
endif()
fennwick_add_test(at_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/at_session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_process.cpp
          ${_sim_process_platform}
  LIBS fennwick_engine
  LABELS engine sim)
target_compile_definitions(at_session_tests PRIVATE FENNWICK_MODEMSIM_DEFAULT="${_sim_default}")
if(NOT WIN32)
  add_dependencies(at_session_tests fennwick-modemsim)
endif()
