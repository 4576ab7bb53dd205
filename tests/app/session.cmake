# The update session's decisions (the core) and fennwick-cli's words and codes for its reports:
# tables, no modem.
fennwick_add_test(update_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_session_test.cpp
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
