# The power request through a recording table of system calls (natively and under Wine).
fennwick_add_test(host_power_request_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/power_request_test.cpp
  LIBS fennwick_host
  LABELS host
  WINE_PARALLEL)
