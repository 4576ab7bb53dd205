# The udev rule for Linux: ModemManager keeps off the modem and the logged-in user may open its
# ttys (see the comments in the file). `cmake --install` puts it in <prefix>/lib/udev/rules.d.
if(NOT WIN32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/udev/70-fennwick.rules DESTINATION lib/udev/rules.d)
endif()
