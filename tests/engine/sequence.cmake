# Mode switching and the whole update sequence.
# The mode operations run against a scripted peer on a pseudo-terminal (POSIX only).
if(NOT WIN32)
  fennwick_add_test(mode_switching_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mode_switching_test.cpp
    LIBS fennwick_engine fennwick_host fennwick_pty
    LABELS engine)
endif()

# The list handling and the early refusals of the update sequence (both platforms).
fennwick_add_test(update_sequence_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_sequence_unit_test.cpp
  LIBS fennwick_engine fennwick_host
  LABELS engine
  WINE_PARALLEL)

# Whole updates against the simulated modem (both platforms; under Wine the native build's sim).
fennwick_add_test(update_sequence_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_sequence_test.cpp
  LIBS fennwick_engine fennwick_host fennwick_modemsim_fixture fennwick_firmware_set
  LABELS engine sim
  TIMEOUT 900)

# Two channels updating at once in one process, against two simulated modems (POSIX: both modems
# share one ports folder).
if(NOT WIN32)
  fennwick_add_test(multi_channel_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/multi_channel_test.cpp
    LIBS fennwick_engine fennwick_host fennwick_modemsim_fixture fennwick_firmware_set
    LABELS engine sim
    TIMEOUT 600)
endif()
