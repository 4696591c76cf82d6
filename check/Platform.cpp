#include "check/Platform.h"

#include <algorithm>

#include "check/Windows/Platform.inc"
