// The library's own src/score.cpp, compiled unchanged into the extension (setup
// paths must stay inside this folder, so the source is included, not listed).
#include "score.cpp"
