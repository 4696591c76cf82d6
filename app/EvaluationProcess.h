// What a started program is: first thing in the main of each program that can serve as the
// evaluation process (the window, vexlorc, vexlorhost).
#pragma once

// Runs the role its arguments ask for (the field evaluation's, the check's or the exports
// report's) and returns true with the role's exit code; otherwise false, and the program
// stands in for the small evaluation program wherever that one is not beside it.
bool ServeAsEvaluationProcess(int argc, wchar_t** argv, int& exitCode);
