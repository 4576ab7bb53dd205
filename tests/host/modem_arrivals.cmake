# The registry watcher that notices modems plugged in and unplugged: the comparison and its look
# at the registry (natively a .reg file, under Wine the real registry); on Linux also its wait on
# the registry file, and simulated modems that come and go.
set(_modem_arrivals_sources ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/registry_fixture_${FENNWICK_PLATFORM}.cpp)
set(_modem_arrivals_libs fennwick_host)
if(NOT WIN32)
  list(APPEND _modem_arrivals_sources ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_posix_test.cpp)
  list(APPEND _modem_arrivals_libs fennwick_modemsim_fixture)
endif()
fennwick_add_test(host_modem_arrivals_tests
  SOURCES ${_modem_arrivals_sources}
  LIBS ${_modem_arrivals_libs}
  LABELS host)
