# The form's portable logic: form view, detection loop, update controller.
fennwick_add_test(form_logic_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/form_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/detection_loop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_controller_test.cpp
  LIBS fennwick_form
  LABELS app
  ENVIRONMENT "FENNWICK_PORTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/app-no-ports;FENNWICK_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/app-no-registry.reg")

# The form's logic with the real probe, port discovery, payload and engine against the simulated modem
# (under Wine: the Win32 probe and link on a mapped COM port, the registry mirrored into the prefix).
fennwick_add_test(app_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_sim_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/payload_root_${FENNWICK_PLATFORM}.cpp
  LIBS fennwick_form fennwick_payload_small fennwick_modemsim_fixture
  LABELS app sim
  TIMEOUT 600)
