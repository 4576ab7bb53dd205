# `cpack -G DEB` of BUILD_DIR into WORK_DIR, then the package's fields and contents (dpkg-deb).
function(fail text)
  message(FATAL_ERROR "package_deb: ${text}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
  fail("cpack -G DEB (${result}) made ${count} packages:\n${output}")
endif()

execute_process(COMMAND dpkg-deb -f ${packages} Package Version RESULT_VARIABLE result OUTPUT_VARIABLE fields)
if(NOT result EQUAL 0 OR NOT fields STREQUAL "Package: fennwick\nVersion: ${VERSION}\n")
  fail("unexpected fields (${result}):\n${fields}")
endif()
execute_process(COMMAND dpkg-deb -c ${packages} RESULT_VARIABLE result OUTPUT_VARIABLE listing)
if(NOT result EQUAL 0)
  fail("dpkg-deb -c failed (${result})")
endif()
foreach(file usr/bin/fennwick-cli usr/bin/fennwick-modemsim usr/share/man/man1/fennwick-cli.1.gz
             usr/share/man/man1/fennwick-modemsim.1.gz usr/share/doc/fennwick/copyright
             usr/share/bash-completion/completions/fennwick-cli)
  if(NOT listing MATCHES " \\./${file}\n")
    fail("the package lacks /${file}:\n${listing}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})  # some 33 MB
