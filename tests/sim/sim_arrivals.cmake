# Modems plugged in and unplugged by a script: the script's lines, and the program as port
# discovery sees it.
fennwick_add_test(sim_arrivals_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_arrivals_test.cpp
  LIBS fennwick_modemsim_core fennwick_modemsim_fixture fennwick_host
  LABELS sim)
