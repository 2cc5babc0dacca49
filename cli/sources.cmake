# The batch command's process layer, relative to this folder: `qxmark batch`
# on a process's files, -o, terminal and stop signals (commands.h's
# RunBatch). The command links it as qx_mark_batch_command, and the Python
# extension compiles it for `python -m qx_mark` (python/native/sources.cmake).
# os_posix.cpp and os_windows.cpp each compile to nothing on the other system.
set(qx_mark_batch_command_sources batch_command.cpp io.cpp os_posix.cpp os_windows.cpp)
