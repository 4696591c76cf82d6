#include "sys/ScriptFiles.h"

#include "sys/Unix/ScriptFiles.inc"
