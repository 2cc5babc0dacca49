# Finds what the web build and its tests need and sets qx_mark_web_default:
# ON when node, npm, Chromium, clang with the wasm32 C++ headers, wasi-libc
# and libc++ for wasm32, and wasm-ld are all present, in a native build with
# tests that is not instrumented.
find_program(QX_MARK_NODE NAMES node nodejs)
find_program(QX_MARK_NPM npm)
find_program(QX_MARK_CHROMIUM NAMES chromium chromium-browser)
find_program(QX_MARK_WASM_CLANG NAMES clang++ clang++-14)
find_program(QX_MARK_WASM_LD NAMES wasm-ld wasm-ld-14)

set(qx_mark_wasm_headers OFF)
if(QX_MARK_WASM_CLANG AND QX_MARK_WASM_LD)
  # The modules' sources include <array> and <cstring>: the wasm32 C++
  # headers; the engine links wasi-libc and libc++ (crt1-reactor.o, libc++.a).
  execute_process(COMMAND ${QX_MARK_WASM_CLANG} --target=wasm32-wasi -std=c++17 -fsyntax-only -x c++ -
    INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/wasm_headers_probe.cpp
    RESULT_VARIABLE probe_failed OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${QX_MARK_WASM_CLANG} --target=wasm32-wasi -print-file-name=libc++abi.a
    OUTPUT_VARIABLE qx_mark_wasm_libcxxabi OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${QX_MARK_WASM_CLANG} --target=wasm32-wasi -print-file-name=crt1-reactor.o
    OUTPUT_VARIABLE qx_mark_wasm_reactor OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT probe_failed AND IS_ABSOLUTE "${qx_mark_wasm_libcxxabi}" AND IS_ABSOLUTE "${qx_mark_wasm_reactor}")
    set(qx_mark_wasm_headers ON)
  endif()
endif()

if(QX_MARK_NODE AND QX_MARK_NPM AND QX_MARK_CHROMIUM AND qx_mark_wasm_headers
   AND QX_MARK_BUILD_TESTS AND QX_MARK_BUILD_TOOLS AND NOT QX_MARK_SANITIZE AND NOT QX_MARK_FUZZ
   AND NOT CMAKE_CROSSCOMPILING)
  set(qx_mark_web_default ON)
else()
  set(qx_mark_web_default OFF)
  if(QX_MARK_BUILD_TESTS AND NOT QX_MARK_SANITIZE AND NOT QX_MARK_FUZZ AND NOT CMAKE_CROSSCOMPILING)
    message(STATUS "Web tests off: they need node, npm, chromium, clang++ with the wasm32 C++ headers "
      "and libraries, and wasm-ld (Debian: nodejs npm chromium clang lld wasi-libc libc++-14-dev-wasm32 "
      "libc++abi-14-dev-wasm32)")
  endif()
endif()
