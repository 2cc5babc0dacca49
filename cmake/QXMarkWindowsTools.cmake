# Looks for what the Windows DLL tests (tests/win32) need: both mingw-w64
# compilers, llvm-dlltool and a Python with unicorn, pefile and capstone.
# Sets qx_mark_win_python and qx_mark_windows_default, the default of
# QX_MARK_WINDOWS_TESTS.
find_program(QX_MARK_MINGW32_CXX i686-w64-mingw32-g++)
find_program(QX_MARK_MINGW64_CXX x86_64-w64-mingw32-g++)
find_program(QX_MARK_LLVM_DLLTOOL_FOUND NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15
  llvm-dlltool-14)

# Unicorn, pefile and capstone come from Debian's python3-* packages, which
# belong to the system interpreter; another python3 earlier on PATH may lack them.
set(qx_mark_win_python "")
foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
  execute_process(COMMAND ${candidate} -c "import unicorn, pefile, capstone"
    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT missing)
    set(qx_mark_win_python ${candidate})
    break()
  endif()
endforeach()

# On by default where everything is at hand. The native library is the
# reference, loaded into Python, which a sanitized one cannot be.
if(QX_MARK_MINGW32_CXX AND QX_MARK_MINGW64_CXX AND QX_MARK_LLVM_DLLTOOL_FOUND
   AND qx_mark_win_python AND NOT QX_MARK_SANITIZE)
  set(qx_mark_windows_default ON)
else()
  set(qx_mark_windows_default OFF)
endif()
