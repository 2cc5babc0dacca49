# QX_Mark.wasm: the library's own sources as a WebAssembly module for the npm
# package and the grading page (web/).
#
# The module imports nothing and exports GetScore, its memory and
# __heap_base, the first byte the module never uses: a caller puts the
# 11-byte label buffer there. GetScore keeps no state and allocates nothing,
# so nothing of a C library or the C++ runtime is linked, and the 64-bit
# arithmetic is the target's own (i64 division is a WebAssembly instruction).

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
