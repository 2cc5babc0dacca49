// Entry point of QX_Mark.dll. The library has no state to set up and imports
// nothing, so every notification succeeds without doing anything; there is no
// C runtime whose start-up code would otherwise run here.
//
// The signature is the loader's BOOL WINAPI (HINSTANCE, DWORD, LPVOID),
// spelled without <windows.h>, whose inline intrinsics do not compile under
// -mgeneral-regs-only.
extern "C" int __stdcall QX_MarkDllEntry(void* /*module*/, unsigned long /*reason*/,
                                         void* /*reserved*/) {
  return 1;
}
