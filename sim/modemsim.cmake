# The simulated modem (Linux only): a library of its parts, so that tests can check the pure ones,
# and the program.
add_library(fennwick_modemsim_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gadget_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_sim.cpp)
fennwick_publish_headers(fennwick_modemsim_core FOLDERS sim)
target_link_libraries(fennwick_modemsim_core PUBLIC fennwick_common)

fennwick_listed_sources(sim_options.cpp block_frames.cpp registry_text.cpp transcript.cpp pty_device.cpp
                        gadget_device.cpp modem_sim.cpp main.cpp)
add_executable(fennwick-modemsim ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(fennwick-modemsim PRIVATE fennwick_modemsim_core)
target_compile_definitions(fennwick-modemsim PRIVATE FENNWICK_VERSION="${PROJECT_VERSION}")
