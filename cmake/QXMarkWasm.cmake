# The WebAssembly modules for the npm package and the grading page (web/).
#
# QX_Mark.wasm: the library's own sources. The module imports nothing and
# exports GetScore, its memory and __heap_base, the first byte the module
# never uses: a caller puts the 11-byte label buffer there. GetScore keeps no
# state and allocates nothing, so nothing of a C library or the C++ runtime
# is linked, and the 64-bit arithmetic is the target's own (i64 division is
# a WebAssembly instruction).

add_executable(QX_Mark_wasm src/get_score.cpp src/score.cpp src/grades.cpp)
add_executable(QX_Mark::wasm ALIAS QX_Mark_wasm)
target_compile_features(QX_Mark_wasm PRIVATE cxx_std_17)
target_include_directories(QX_Mark_wasm PRIVATE include src)
set_target_properties(QX_Mark_wasm PROPERTIES OUTPUT_NAME QX_Mark SUFFIX .wasm CXX_EXTENSIONS OFF)
qx_mark_warnings(QX_Mark_wasm)
target_compile_options(QX_Mark_wasm PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# One 64 KiB page holds the tables (under 2 KiB), a small stack and the
# caller's buffer; the memory never grows. Without --export-dynamic nothing
# but the listed names is exported.
target_link_options(QX_Mark_wasm PRIVATE -nostdlib
  LINKER:--no-entry LINKER:--export=GetScore LINKER:--export=__heap_base
  LINKER:-z,stack-size=8192 LINKER:--initial-memory=65536 LINKER:--max-memory=65536
  LINKER:--strip-all)
install(FILES $<TARGET_FILE:QX_Mark_wasm> DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(NOT QX_MARK_WASM_ENGINE)
  return()
endif()

# qx_mark_engine.wasm: the batch engine of `qxmark batch` (csv/, grading/ and
# the library, built from the source lists their own CMakeLists.txt hold)
# behind web/engine/engine.cpp, which reads and writes only through
# functions the host imports, and web/engine/page.cpp, which gives a run's
# findings and one typed attempt's grades as data. It links wasi-libc and libc++ for wasm32 but
# calls nothing of WASI, so it imports only the host's functions.
#   -fno-exceptions -fno-rtti: the wasm32 libc++abi has no exception runtime;
#     a failed allocation ends the run with a trap the host sees.
#   -D_WASI_EMULATED_SIGNAL: <csignal>'s sig_atomic_t, for Options::stop.
#   -msimd128: the reader's and the splitter's vector paths (csv/) in SIMD128.
# The clang driver would link a compiler-rt the wasm32 packages do not
# carry, so the reactor start file and the libraries are named here and the
# driver is told to add nothing (-nostdlib).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=${CMAKE_CXX_COMPILER_TARGET} -print-file-name=crt1-reactor.o
  OUTPUT_VARIABLE qx_mark_wasm_reactor OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${qx_mark_wasm_reactor}")
  message(FATAL_ERROR "QX_MARK_WASM_ENGINE needs wasi-libc and libc++ for wasm32 "
    "(Debian: wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32), or -DQX_MARK_WASM_ENGINE=OFF")
endif()
add_compile_options(-fno-exceptions -fno-rtti -D_WASI_EMULATED_SIGNAL -msimd128)

# The library as the engine links it everywhere (QX_Mark::static, its
# internal interface included), from the same sources as QX_Mark.wasm.
add_library(QX_Mark_static STATIC src/get_score.cpp src/score.cpp src/grades.cpp)
add_library(QX_Mark::static ALIAS QX_Mark_static)
target_compile_features(QX_Mark_static PUBLIC cxx_std_17)
target_include_directories(QX_Mark_static PUBLIC include src)
set_target_properties(QX_Mark_static PROPERTIES CXX_EXTENSIONS OFF)
qx_mark_warnings(QX_Mark_static)
add_subdirectory(csv)
add_subdirectory(grading)

add_executable(qx_mark_engine web/engine/engine.cpp web/engine/page.cpp)
add_executable(QX_Mark::engine ALIAS qx_mark_engine)
target_link_libraries(qx_mark_engine PRIVATE QX_Mark::grading c++ c++abi c)
# The library's ladders (src/grades.h), whose span the page names.
target_include_directories(qx_mark_engine PRIVATE src)
set_target_properties(qx_mark_engine PROPERTIES SUFFIX .wasm CXX_EXTENSIONS OFF)
qx_mark_warnings(qx_mark_engine)
# A reactor: the host calls _initialize once (the C++ constructors), then
# the exports engine.cpp names. 128 KiB of stack; the heap grows as needed.
target_link_options(qx_mark_engine PRIVATE -nostdlib ${qx_mark_wasm_reactor}
  LINKER:--entry=_initialize LINKER:--gc-sections LINKER:-z,stack-size=131072 LINKER:--strip-all)
install(FILES $<TARGET_FILE:qx_mark_engine> DESTINATION ${CMAKE_INSTALL_LIBDIR})
