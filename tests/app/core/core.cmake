# The update session's decisions: tables, no modem.
fennwick_add_test(update_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/update_session_options_test.cpp
  LIBS fennwick_app
  LABELS app
  WINE_PARALLEL)

# The session's identify step against the simulated modem (a few seconds).
fennwick_add_test(update_session_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_session_sim_test.cpp
  LIBS fennwick_app fennwick_modemsim_fixture
  LABELS app sim
  TIMEOUT 120)

# The document: the settings file image, its reading and writing, the probes' identity texts.
fennwick_add_test(document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp
  LIBS fennwick_app
  LABELS app
  ENVIRONMENT "FENNWICK_PORTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/app-no-ports;FENNWICK_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/app-no-registry.reg")
