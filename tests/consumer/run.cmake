cmake_minimum_required(VERSION 3.25)
# Installs the build tree into a fresh prefix, then builds and runs the
# consumer against it twice: with find_package and with pkg-config.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DLIB_DIR=lib -P run.cmake
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_RPATH=${prefix}/${LIB_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
if(NOT last_output STREQUAL "3600\n")
  message(FATAL_ERROR "find_package consumer printed '${last_output}'")
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIB_DIR}/pkgconfig)
run(pkg-config --cflags --libs QX_Mark)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${SOURCE_DIR}/consumer.c ${flags} -Wl,-rpath,${prefix}/${LIB_DIR}
    -o ${WORK_DIR}/pkg-consumer)
run(${WORK_DIR}/pkg-consumer)
if(NOT last_output STREQUAL "3600\n")
  message(FATAL_ERROR "pkg-config consumer printed '${last_output}'")
endif()
# The installed command runs from the prefix as it is, with no loader path set.
if(EXISTS ${prefix}/bin/qxmark)
  run(${prefix}/bin/qxmark 3000 0 0 0)
  if(NOT last_output STREQUAL "3600 五段\n")
    message(FATAL_ERROR "installed qxmark printed '${last_output}'")
  endif()
endif()
message(STATUS "find_package and pkg-config consumers graded 3600 四段")
