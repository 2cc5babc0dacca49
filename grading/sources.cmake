# The grading layer's sources, relative to this folder: its CMakeLists.txt
# builds them, and the Python extension compiles them
# (python/native/sources.cmake).
set(qx_mark_grading_sources arguments.cpp attempt.cpp batch.cpp cell.cpp columns.cpp detect.cpp
  encoding.cpp grader.cpp labels.cpp lang.cpp messages.cpp next_grade.cpp parallel.cpp pieces.cpp
  rows.cpp streams.cpp summary.cpp tables.cpp text.cpp utf16.cpp workbook.cpp)
