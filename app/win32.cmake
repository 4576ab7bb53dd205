# fennwick.exe: the Windows program (the form on plain Win32 over the portable core).
# Its resources (form, artwork, manifest, payload) are added by resources/fennwick_resources.cmake.
if(WIN32)
  file(GLOB _fennwick_win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
  add_executable(fennwick WIN32 ${_fennwick_win32_sources})
  target_link_libraries(fennwick PRIVATE fennwick_app comctl32 ole32 shell32 gdi32 user32)
endif()
