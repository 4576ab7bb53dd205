# The simulated modem (Linux only): a library of its parts, so that tests can check the pure ones,
# and the program.
add_library(fennwick_modemsim_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_sim.cpp)
target_include_directories(fennwick_modemsim_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(fennwick_modemsim_core PUBLIC fennwick_common)

add_executable(fennwick-modemsim ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(fennwick-modemsim PRIVATE fennwick_modemsim_core)
target_compile_definitions(fennwick-modemsim PRIVATE FENNWICK_VERSION="${PROJECT_VERSION}")
