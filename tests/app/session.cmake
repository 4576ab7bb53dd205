# The update session's decisions (the core) and fennwick-cli's words and codes for its reports:
# tables, no modem.
fennwick_add_test(update_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/update_session_options_test.cpp
  LIBS fennwick_app
  LABELS app
  WINE_PARALLEL)

if(TARGET fennwick_terminal)
  fennwick_add_test(session_words_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_words_test.cpp
    LIBS fennwick_terminal
    LABELS app cli
    WINE_PARALLEL)
endif()

# The session's identify step against the simulated modem (a few seconds).
fennwick_add_test(update_session_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_session_sim_test.cpp
  LIBS fennwick_app fennwick_modemsim_fixture
  LABELS app sim
  TIMEOUT 120)
