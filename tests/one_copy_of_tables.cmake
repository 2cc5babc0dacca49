# The qxmark command holds one copy of the library's tables, the one the
# GetScore it calls reads: each table is defined once in it, and GetScore is
# its own rather than a shared library's (which would carry copies of its
# own beside the command's).
#   cmake -DNM=... -DPROGRAM=... -P one_copy_of_tables.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} -C ${PROGRAM} failed")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
foreach(table kGradeLabels kLadders kLadderIndexes GetScore)
  set(defined 0)
  foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME", or "         U NAME" for a symbol taken from elsewhere.
    if(line MATCHES "^ *[0-9a-fA-F]* ([A-Za-z]) (qx_mark::)?${table}$")
      if(CMAKE_MATCH_1 STREQUAL "U")
        message(FATAL_ERROR "${PROGRAM} takes ${table} from a shared library: ${line}")
      endif()
      math(EXPR defined "${defined} + 1")
    endif()
  endforeach()
  if(NOT defined EQUAL 1)
    message(FATAL_ERROR "${PROGRAM} defines ${table} ${defined} times, not once")
  endif()
endforeach()
message(STATUS "${PROGRAM}: one copy of each table, and its own GetScore")
