# Prints the engine's sources the extension compiles, one a line, relative
# to the repository: the lists the build itself builds from (csv/, grading/
# and the batch command's process layer in cli/, each folder's
# sources.cmake), so that the extension compiles exactly what the command
# links. setup.py runs it:
#   cmake -P python/native/sources.cmake
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include(${root}/csv/sources.cmake)
include(${root}/grading/sources.cmake)
include(${root}/cli/sources.cmake)
set(lines "")
foreach(folder_list csv:qx_mark_csv_sources grading:qx_mark_grading_sources cli:qx_mark_batch_command_sources)
  string(REPLACE ":" ";" pair "${folder_list}")
  list(GET pair 0 folder)
  list(GET pair 1 list)
  foreach(source IN LISTS ${list})
    string(APPEND lines "${folder}/${source}\n")
  endforeach()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${lines}")
