// The library's own src/grades.cpp, compiled unchanged into the extension (setup
// paths must stay inside this folder, so the source is included, not listed).
#include "grades.cpp"
