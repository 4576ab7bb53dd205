# The watcher that notices modems plugged in and unplugged in the registry: portable, with the
# wait of each platform.
target_sources(fennwick_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_${FENNWICK_PLATFORM}.cpp)
fennwick_listed_sources(${CMAKE_CURRENT_LIST_DIR}/modem_arrivals.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_posix.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_win32.cpp)
