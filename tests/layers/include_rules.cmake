# cmake -DCHECK=<cmake/FennwickIncludeCheck.cmake> -DSCRATCH=<empty folder to use> -P include_rules.cmake
# Runs the build's include check on small trees of one file each: an include of a folder beside
# the file's own that the application's layering forbids must stop the check and be named in its
# message; the allowed ones must pass.
cmake_policy(VERSION 3.25)
# <file in the tree>|<header it includes>|<ok or fail>
set(cases
  "app/cli/output/terminal_output.cpp|app/core/update_session.h|ok"
  "app/cli/output/session_words.cpp|app/form/form_view.h|fail"
  "app/cli/verbs/cli_probe.cpp|app/form/form_texts.h|fail"
  "app/cli/verbs/cli_update_many.cpp|app/form/update_controller.h|fail"
  "app/cli/verbs/cli_update.cpp|app/form/form_view.h|fail"
  "app/cli/verbs/cli_update.cpp|app/form/update_controller.h|fail"
  "app/cli/output/cli_words.cpp|app/form/form_texts.h|fail"
  "app/cli/platform/console_posix.cpp|app/win32/main_frame.h|fail"
  "app/cli/cli_options.h|app/form/form_ids.h|fail"
  "app/core/update_session.cpp|app/cli/cli_options.h|fail"
  "app/core/document.h|app/form/form_ids.h|fail"
  "app/core/update_run.cpp|app/win32/main_frame.h|fail"
  "app/form/form_view.cpp|app/cli/verbs/cli_verbs.h|fail"
  "app/form/form_view.cpp|app/core/document.h|ok"
  "app/win32/main_frame.cpp|app/form/form_view.h|ok"
  "app/win32/main_frame.cpp|app/cli/cli_options.h|fail")
set(errors "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 header)
  list(GET parts 2 expect)
  math(EXPR index "${index} + 1")
  set(root ${SCRATCH}/case_${index})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/${file} "#include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(FIND "${output}" "${file}: #include \"${header}\"" named)
  if(expect STREQUAL "ok" AND NOT result EQUAL 0)
    string(APPEND errors "${file} may include ${header}, but the check stops:\n${output}\n")
  elseif(expect STREQUAL "fail" AND result EQUAL 0)
    string(APPEND errors "${file} must not include ${header}, but the check passes\n")
  elseif(expect STREQUAL "fail" AND named EQUAL -1)
    string(APPEND errors "${file} including ${header} stops the check, but its message does not name it:\n${output}\n")
  else()
    message(STATUS "${file} + ${header}: ${expect} as expected")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
if(errors)
  message(FATAL_ERROR "${errors}")
endif()
