# fennwick.exe: the Windows program (the form on plain Win32 over the portable core).
# fennwick_win32 holds the Win32 layer (frame, form, controls, dispatcher) so that tests can use it;
# the executable adds the start-up (WinMain) and the form-controls seam (form_observer.h). Its
# resources (form, artwork, manifest, payload) are added by resources/fennwick_resources.cmake.
if(WIN32)
  file(GLOB _fennwick_win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
  list(REMOVE_ITEM _fennwick_win32_sources ${CMAKE_CURRENT_SOURCE_DIR}/win32/fennwick_app.cpp
                                           ${CMAKE_CURRENT_SOURCE_DIR}/win32/form_observer_none.cpp)
  add_library(fennwick_win32 STATIC ${_fennwick_win32_sources})
  target_link_libraries(fennwick_win32 PUBLIC fennwick_app comctl32 ole32 shell32 gdi32 user32)
  # The controls go to the view as they are (a test build links a recorder in place of
  # form_observer_none.cpp).
  add_executable(fennwick WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/win32/fennwick_app.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/win32/form_observer_none.cpp)
  target_link_libraries(fennwick PRIVATE fennwick_win32)
endif()
