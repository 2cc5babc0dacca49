# QX_Mark.dll for 32-bit and 64-bit Windows, cross-built with mingw-w64.
#
# The DLL is self-contained: no C runtime, no libgcc or libstdc++, not even
# KERNEL32 is imported, so it loads into any host process whatever runtime the
# host uses. The code needs nothing from a runtime: no allocation, no
# exceptions, no static constructors, no floating point.
#
# Next to QX_Mark.dll the build leaves QX_Mark.def, a MinGW import library
# (libQX_Mark.dll.a) and an MSVC-style one (QX_Mark.lib).

enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QX_MARK_WIN_MACHINE i386)
  # 32-bit names carry a leading underscore and __stdcall's @<argument bytes>.
  set(QX_MARK_WIN_ENTRY _QX_MarkDllEntry@12)
else()
  set(QX_MARK_WIN_MACHINE i386:x86-64)
  set(QX_MARK_WIN_ENTRY QX_MarkDllEntry)
endif()

set(QX_MARK_DEF ${PROJECT_SOURCE_DIR}/src/QX_Mark.def)
configure_file(${PROJECT_SOURCE_DIR}/src/QX_Mark.rc.in ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.rc @ONLY)
target_sources(QX_Mark PRIVATE src/dll_main.cpp ${QX_MARK_DEF} ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.rc)

# -mgeneral-regs-only: the compiler may not use x87, MMX or SSE registers, so
# the DLL never touches the host's floating-point state and no FP exception
# the host unmasked can fire inside it.
# -mincoming-stack-boundary=2: 32-bit Windows callers align the stack to 4
# bytes only; GCC would otherwise assume 16 at entry.
set(QX_MARK_WIN_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector -mgeneral-regs-only)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Nothing ever unwinds through GetScore; 64-bit keeps its SEH tables, which
  # Windows itself uses to walk x64 stacks.
  list(APPEND QX_MARK_WIN_CXX_FLAGS -mincoming-stack-boundary=2 -fno-asynchronous-unwind-tables)
endif()
foreach(target QX_Mark QX_Mark_internal QX_Mark_entry)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QX_MARK_WIN_CXX_FLAGS}>)
endforeach()

target_link_options(QX_Mark PRIVATE -nostdlib -nostartfiles
  LINKER:--entry=${QX_MARK_WIN_ENTRY}
  LINKER:--no-undefined
  LINKER:--dynamicbase LINKER:--nxcompat
  LINKER:--subsystem,windows
  LINKER:--no-insert-timestamp
  $<$<NOT:$<CONFIG:Debug>>:LINKER:--strip-all>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def names the plain "GetScore"; the object defines _GetScore@36.
  # Binding the two is intended, so ld does it without a warning.
  target_link_options(QX_Mark PRIVATE LINKER:--enable-stdcall-fixup)
  # The rare 64-bit division of the duration normalisation is a libgcc helper
  # on i686, linked in statically: plain integer code, no imports.
  target_link_libraries(QX_Mark PRIVATE gcc)
else()
  target_link_options(QX_Mark PRIVATE LINKER:--high-entropy-va)
endif()

# ld's own import library would name the cdecl symbol _GetScore, which no
# stdcall caller references; it stays out of the way, and the shipped import
# libraries are made by dlltool below.
set_target_properties(QX_Mark PROPERTIES
  PREFIX ""
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/ld-implib)

# Import libraries. 32-bit callers compiled with the header reference
# _GetScore@36; the libraries map that symbol to the plain export (--kill-at
# and, in the short import format, an "undecorate" name type).
find_program(QX_MARK_DLLTOOL NAMES ${QX_MARK_MINGW_PREFIX}-dlltool dlltool REQUIRED)
find_program(QX_MARK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  REQUIRED)
set(QX_MARK_IMPLIB_DEF ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/QX_Mark-implib.def)
file(READ ${QX_MARK_DEF} QX_MARK_DEF_TEXT)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Nine 32-bit arguments.
  string(REGEX REPLACE "GetScore @1" "GetScore@36 @1" QX_MARK_DEF_TEXT "${QX_MARK_DEF_TEXT}")
endif()
file(CONFIGURE OUTPUT ${QX_MARK_IMPLIB_DEF} CONTENT "${QX_MARK_DEF_TEXT}")

set(QX_MARK_MINGW_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/libQX_Mark.dll.a)
set(QX_MARK_MSVC_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.lib)
add_custom_command(
  OUTPUT ${QX_MARK_MINGW_IMPLIB} ${QX_MARK_MSVC_IMPLIB} ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.def
  COMMAND ${QX_MARK_DLLTOOL} -m ${QX_MARK_WIN_MACHINE} -d ${QX_MARK_IMPLIB_DEF} -D QX_Mark.dll
          --kill-at -l ${QX_MARK_MINGW_IMPLIB}
  COMMAND ${QX_MARK_LLVM_DLLTOOL} -m ${QX_MARK_WIN_MACHINE} -d ${QX_MARK_IMPLIB_DEF} -D QX_Mark.dll
          -k -l ${QX_MARK_MSVC_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -E copy ${QX_MARK_DEF} ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.def
  DEPENDS ${QX_MARK_IMPLIB_DEF} ${QX_MARK_DEF}
  COMMENT "Import libraries for QX_Mark.dll (${QX_MARK_WIN_MACHINE})"
  VERBATIM)
add_custom_target(QX_Mark_implibs ALL
  DEPENDS ${QX_MARK_MINGW_IMPLIB} ${QX_MARK_MSVC_IMPLIB} ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.def)

# QX_Mark::import: what a MinGW host links against instead of loading by name.
add_library(QX_Mark_import INTERFACE)
add_library(QX_Mark::import ALIAS QX_Mark_import)
target_include_directories(QX_Mark_import INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(QX_Mark_import INTERFACE ${QX_MARK_MINGW_IMPLIB})
add_dependencies(QX_Mark_import QX_Mark_implibs QX_Mark)

if(QX_MARK_BUILD_EXAMPLES)
  add_subdirectory(examples)
endif()
