# The engine's serial link, AT exchange and trace streams.
# Natively they run against the pseudo-terminal fixture.
if(NOT WIN32)
  fennwick_add_test(serial_link_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_link_test.cpp
    LIBS fennwick_engine fennwick_pty
    LABELS engine)
endif()
