// The library's own src/get_score.cpp, compiled unchanged into the extension (setup
// paths must stay inside this folder, so the source is included, not listed).
#include "get_score.cpp"
