# The zip layer's sources, relative to this folder: its CMakeLists.txt builds
# them.
set(qx_mark_zip_sources inflate.cpp crc32.cpp archive.cpp compound.cpp)
