# Script mode: compresses the manual page PAGE to PAGE.gz the way Debian wants it (gzip -9n: best
# compression, no name or time stamp inside, so the same page gives the same bytes).
execute_process(COMMAND ${GZIP} -9nc ${PAGE} OUTPUT_FILE ${PAGE}.gz.part RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE}.gz.part)
  message(FATAL_ERROR "gzip of ${PAGE} failed (${result})")
endif()
file(RENAME ${PAGE}.gz.part ${PAGE}.gz)
