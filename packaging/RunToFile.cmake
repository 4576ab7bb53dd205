# Script mode: runs PROGRAM with the one argument ARGUMENT and writes its standard output to OUTPUT;
# fails when the program fails or prints nothing.
execute_process(COMMAND ${PROGRAM} ${ARGUMENT} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE result)
file(SIZE ${OUTPUT}.part size)
if(NOT result EQUAL 0 OR size EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} failed (${result}) or printed nothing")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
