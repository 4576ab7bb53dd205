# The watcher that notices modems plugged in and unplugged in the registry: portable, with the
# wait of each platform.
target_sources(fennwick_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_${FENNWICK_PLATFORM}.cpp)
fennwick_listed_sources(${CMAKE_CURRENT_LIST_DIR}/modem_arrivals.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_posix.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/modem_arrivals_win32.cpp)
# The places of the modems for the station: the registry's, and on Linux the udev monitor's.
target_sources(fennwick_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modem_places.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_places_${FENNWICK_PLATFORM}.cpp)
fennwick_listed_sources(${CMAKE_CURRENT_LIST_DIR}/modem_places.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/modem_places_posix.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/modem_places_win32.cpp)
