# The Win32 layer of fennwick.exe on its real form (the program's resource script linked in).
# Runs under Wine with a display (inside scripts/wine-session).
if(WIN32 AND TARGET fennwick_win32)
  fennwick_add_test(win32_form_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_form_test.cpp ${PROJECT_SOURCE_DIR}/resources/fennwick.rc
    LIBS fennwick_win32
    LABELS win32)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/fennwick.rc PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/resources
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/resources/fennwick.manifest;${PROJECT_SOURCE_DIR}/resources/resource_ids.h")

  # The form's power hold on the real update controller with the core's test doubles.
  fennwick_add_test(win32_power_hold_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_power_hold_test.cpp
    LIBS fennwick_win32
    LABELS win32)

  # The form's trace file on temporary folders.
  fennwick_add_test(win32_trace_file_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_trace_file_test.cpp
    LIBS fennwick_win32
    LABELS win32
    WINE_PARALLEL)
endif()
