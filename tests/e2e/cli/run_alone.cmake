# Read by CTest after the cases of cli_e2e_test are defined: the cases that must run with no other
# test beside them.
#
# An update of the modem announced at the default places follows it through pseudo-terminals that
# the simulator makes afresh at each mode switch. A pseudo-terminal's number is handed out again as
# soon as it is free, so a simulated modem of a test running beside it can get the number the
# program's link still names, and the program then opens that other modem (seen: "AT%LOAD" refused
# by a modem in normal mode). Real modems are followed by their USB path and are not reached so.
if(cli_e2e_test_TESTS)
  foreach(test IN LISTS cli_e2e_test_TESTS)
    if(test STREQUAL "CliDefaultPlaces.AnUpdateFollowsTheAnnouncedModemThroughItsReenumerations")
      set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endif()
