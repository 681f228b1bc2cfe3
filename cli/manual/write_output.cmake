# Runs TOOL FLAG and writes what it prints to OUTPUT; fails if the tool does.
execute_process(COMMAND ${TOOL} ${FLAG} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${TOOL} ${FLAG} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
