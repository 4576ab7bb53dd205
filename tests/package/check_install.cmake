# `cmake --install BUILD_DIR --prefix WORK_DIR/root`, then: every file in its place, the installed
# programs report VERSION, the completion parses, and the manual page renders without warnings and
# holds the help texts (check_man_page.py).
function(fail text)
  message(FATAL_ERROR "package_install: ${text}")
endfunction()

set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  fail("cmake --install failed (${result}):\n${output}")
endif()
foreach(file bin/fennwick-cli bin/fennwick-modemsim share/man/man1/fennwick-cli.1.gz
             share/man/man1/fennwick-modemsim.1.gz share/doc/fennwick/copyright
             share/bash-completion/completions/fennwick-cli)
  if(NOT EXISTS ${root}/${file})
    fail("${file} was not installed:\n${output}")
  endif()
endforeach()

execute_process(COMMAND ${root}/bin/fennwick-cli --version RESULT_VARIABLE result OUTPUT_VARIABLE text)
if(NOT result EQUAL 0 OR NOT text MATCHES "^fennwick-cli ${VERSION}\nfirmware set: [^\n]*sha256 [0-9a-f]+[^\n]*\nbuild: ")
  fail("installed fennwick-cli --version (${result}):\n${text}")
endif()
execute_process(COMMAND ${root}/bin/fennwick-modemsim --version RESULT_VARIABLE result OUTPUT_VARIABLE text)
if(NOT result EQUAL 0 OR NOT text STREQUAL "fennwick-modemsim ${VERSION}\n")
  fail("installed fennwick-modemsim --version (${result}): ${text}")
endif()

execute_process(COMMAND bash -n ${root}/share/bash-completion/completions/fennwick-cli
                RESULT_VARIABLE result ERROR_VARIABLE text)
if(NOT result EQUAL 0)
  fail("the completion does not parse: ${text}")
endif()

# The manual pages (gzipped): rendered by groff without warnings; fennwick-cli's says what the help
# texts say and has the sections a manual page has.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_man_page.py ${root}/bin/fennwick-cli
                        ${root}/share/man/man1/fennwick-cli.1.gz ${root}/share/man/man1/fennwick-modemsim.1.gz
                RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
if(NOT result EQUAL 0)
  fail("the manual page:\n${text}")
endif()
