// What the host hands a plugin and what the tester says of a fault, on each system: the one
// table the tests read where an expectation differs between Windows and Linux.
#pragma once

#include "sys/Guard.h"
#include "tests/fixtures/fixture_kinds.h"

struct HostFacts {
    // the default-params record as Total Commander and Double Commander fill it
    unsigned recordSize, versionLow, versionHigh, pathChars;
    const char* loadCall;     // the system's calls around a plugin, as messages name them
    const char* freeCall;
    const char* threadEnded;  // a call that ended its thread (pthread_exit((void*)7) / ExitThread(7))
    const char* accessWrite;  // GuardFault::Describe of a write to address 0
    const char* crashCause;   // the evaluation process's cause of that write outside the guard
    const char* exitCall;     // the plugin's exit(N), before N: "ExitProcess(" / "exit("
    const char* testFile;     // an absolute path of this system for a test file that need not exist
    const char* otherFile;    // the same name in another folder
    unsigned long accessCode, abortCode, stackOverflowCode;
};

inline constexpr HostFacts kHost = FixtureSystem == OnWindows
    ? HostFacts{272, 11, 2, 260, "LoadLibrary", "FreeLibrary", "thread ended (exit code 7)",
                "access violation (write)", "exception 0xC0000005 (access violation)", "ExitProcess(",
                "C:\\data\\x.txt", "D:\\ci\\x.txt",
                GuardAccessViolationCode, GuardAbortCode, GuardStackOverflowCode}
    : HostFacts{4108, 50, 1, 4096, "dlopen", "dlclose", "pthread_exit()",
                "SIGSEGV (address not mapped, address 0x0)", "SIGSEGV (address not mapped, address 0x0)", "exit(",
                "/data/x.txt", "/ci/x.txt",
                11, 6, 11};
