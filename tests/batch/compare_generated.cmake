# Runs GENERATOR (with ARGUMENTS, if any: a script for an interpreter) and
# fails unless what it writes equals CHECKED_IN byte for byte: generated
# tables are rewritten by their generator, never by hand.
execute_process(COMMAND ${GENERATOR} ${ARGUMENTS} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${CHECKED_IN} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${CHECKED_IN} differs from what ${GENERATOR} writes now (${OUTPUT}); "
    "regenerate it: ${GENERATOR} ${ARGUMENTS} > ${CHECKED_IN}")
endif()
