// The engine's grading/attempt.cpp, compiled unchanged into the extension (see
// library_score.cpp for why it is included).
#include "grading/attempt.cpp"
