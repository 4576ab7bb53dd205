# The power request (keep the system awake, refuse the end of the session) of the host library.
target_sources(fennwick_host PRIVATE ${CMAKE_CURRENT_LIST_DIR}/power_request.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/power_request_${FENNWICK_PLATFORM}.cpp)
fennwick_listed_sources(${CMAKE_CURRENT_LIST_DIR}/power_request.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/power_request_posix.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/power_request_win32.cpp)
if(WIN32)
  target_link_libraries(fennwick_host PUBLIC user32)
endif()
