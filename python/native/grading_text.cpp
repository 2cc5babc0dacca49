// The engine's grading/text.cpp, compiled unchanged into the extension (see
// library_score.cpp for why it is included).
#include "grading/text.cpp"
