// The engine's grading/encoding.cpp, compiled unchanged into the extension (see
// library_score.cpp for why it is included).
#include "grading/encoding.cpp"
