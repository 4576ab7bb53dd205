# Probe: reply parsing (pure), the port against a pseudo-terminal and the exchange against the
# simulated modem.
fennwick_add_test(probe_parsing_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/reply_parsing_test.cpp
                  LIBS fennwick_probe LABELS probe WINE_PARALLEL)
if(NOT WIN32)
  fennwick_add_test(probe_port_pty_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlapped_port_pty_test.cpp
                    LIBS fennwick_probe fennwick_pty LABELS probe)
endif()
if(NOT WIN32)
  fennwick_add_test(probe_exchange_pty_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_probe_pty_test.cpp
                    LIBS fennwick_probe fennwick_pty LABELS probe)
endif()
# Both platforms: natively the sim of this build, under Wine the native build's sim (see
# tests/support/modem_sim.cmake).
fennwick_add_test(probe_modem_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_probe_sim_test.cpp
                  LIBS fennwick_probe fennwick_modemsim_fixture LABELS probe sim)
# The Windows port against the answers of a line whose abort-on-error setting tripped (a fake in
# front of the real COM calls), with the simulated modem behind the real port.
if(WIN32)
  fennwick_add_test(probe_port_tripped_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlapped_port_win32_test.cpp
                    LIBS fennwick_probe fennwick_modemsim_fixture LABELS probe sim)
endif()
