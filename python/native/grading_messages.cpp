// The engine's grading/messages.cpp, compiled unchanged into the extension (see
// library_score.cpp for why it is included).
#include "grading/messages.cpp"
