# Tests of the simulated modem itself (Linux only): its pure parts, and the running program through
# its pseudo-terminal.
fennwick_add_test(sim_parts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_parts_test.cpp
  LIBS fennwick_modemsim_core
  LABELS sim)
fennwick_add_test(sim_behaviour_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_behaviour_test.cpp
  LIBS fennwick_modemsim_fixture
  LABELS sim)
