# The workbook layer's sources, relative to this folder: its CMakeLists.txt
# builds them.
set(qx_mark_workbook_sources xml.cpp)
