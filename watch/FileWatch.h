// The file watch is a system service: see sys/FileWatch.h.
#pragma once
#include "sys/FileWatch.h"
