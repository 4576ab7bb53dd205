# Modems plugged in and unplugged by a script: the script's parser and the program that plays it,
# part of the simulator's library (after modemsim.cmake, which makes the library).
target_sources(fennwick_modemsim_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/arrival_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arrivals.cpp)
fennwick_listed_sources(arrival_script.cpp arrivals.cpp)
