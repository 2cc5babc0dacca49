#include <array>
#include <cstdint>
#include <cstring>
