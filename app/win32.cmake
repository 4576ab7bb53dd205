# fennwick.exe: the Windows program (the form's Win32 shell over its portable logic, app/form).
# fennwick_win32 holds the Win32 layer (frame, form, controls, dispatcher) so that tests can use it;
# the executable adds the start-up (WinMain) and the form-controls seam (form_observer.h). Its
# resources (form, artwork, manifest, payload) are added by resources/fennwick_resources.cmake.
set(_fennwick_win32_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/fennwick_view.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/frame_size.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/main_frame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/trace_file.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/ui_dispatcher.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/update_power_hold.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/wide_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_form_controls.cpp)
set(_fennwick_win32_main ${CMAKE_CURRENT_SOURCE_DIR}/win32/fennwick_app.cpp
                         ${CMAKE_CURRENT_SOURCE_DIR}/win32/form_observer_none.cpp)
fennwick_listed_sources(${_fennwick_win32_sources} ${_fennwick_win32_main})
if(WIN32)
  add_library(fennwick_win32 STATIC ${_fennwick_win32_sources})
  fennwick_publish_headers(fennwick_win32 FOLDERS app/win32)
  target_link_libraries(fennwick_win32 PUBLIC fennwick_form fennwick_app fennwick_resource_ids
                                              comctl32 ole32 shell32 gdi32 user32)
  # The controls go to the view as they are (a test build links a recorder in place of
  # form_observer_none.cpp).
  add_executable(fennwick WIN32 ${_fennwick_win32_main})
  target_link_libraries(fennwick PRIVATE fennwick_win32)
endif()
