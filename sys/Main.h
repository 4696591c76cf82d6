// A program's main, with its arguments as the core's text. Each program defines it; the
// system's entry (sys/Main.cpp, one of the program's own sources) calls it.
#pragma once

int ProgramMain(int argc, wchar_t** argv);
