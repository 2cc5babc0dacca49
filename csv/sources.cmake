# The CSV layer's sources, relative to this folder: its CMakeLists.txt builds
# them, and the Python extension compiles them (python/native/sources.cmake).
set(qx_mark_csv_sources reader.cpp splitter.cpp writer.cpp)
