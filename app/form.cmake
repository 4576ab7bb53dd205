# The form's portable logic: the view and its display routines, the detection loop, the update
# controller and the contract (control ids, texts, controls, process control) its front ends
# implement. fennwick.exe's Win32 shell (win32.cmake) and fennwick-cli's single-modem update use it.
fennwick_library(fennwick_form ${CMAKE_CURRENT_SOURCE_DIR}/form
  SOURCES
    detection_loop.cpp
    form_ids.cpp
    form_view.cpp
    system_process_control.cpp
    update_controller.cpp
  DEPS fennwick_app fennwick_engine fennwick_probe fennwick_host fennwick_resource_ids)
