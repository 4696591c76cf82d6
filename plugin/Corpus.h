// One plugin over many files at the host's pace: as the host's file list does, one load serves
// many files (or, on request, each file gets a load of its own), in several evaluation
// processes side by side, each with its own share of the files. A fault costs the file it
// happened in: that share goes on in a new evaluation process. What each file told is handed
// to the caller in the files' order, whatever finished first.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/Evaluate.h"
#include "plugin/RowDiff.h"

struct CorpusOptions {
    int jobs = 1;             // evaluation processes side by side (1 in this process)
    bool reloadEach = false;  // a load of its own for every file, as a single evaluation
    bool inProcess = false;   // in this process, one job: a fault ends the caller
    int maxFaults = 100;      // the run stops after this many fatal faults (crash, exit, hang)
};

// What one file told, as it came.
struct CorpusFile {
    std::vector<RowRecord> rows;
    std::vector<std::wstring> exceptions;
    struct Message {
        enum Kind { Exception, Fatal, Output } kind;
        std::wstring text;
    };
    std::vector<Message> messages;  // exceptions, faults that ended a process, plugin output, in order
    EvalResult result;              // of the file; `status` of the load that served it
    FileTally tally;
    double ms = 0;     // from the file's first call to its last (its load's too with reloadEach)
    int process = -1;  // which of the run's evaluation processes served it (or its last part)
    bool evaluated = false;  // false: the run stopped before the file
};

// Each evaluation process's memory: the private bytes after its first file and after its last
// sampled one, and how many files lie between.
struct ProcessMemory {
    int job = 0;      // which of the processes side by side
    int process = 0;  // which of that job's processes, one after the other (a new one after a fault)
    int64_t first = -1, last = -1;
    size_t files = 0;  // between the two samples
    double GrowthPer100() const { return files ? (last - first) * 100.0 / static_cast<double>(files) : 0; }
};

struct CorpusRun {
    size_t evaluated = 0;
    int faults = 0;             // fatal faults in all
    bool stopped = false;       // --max-faults was reached
    bool unusable = false;      // the library cannot be loaded or lacks what it needs: stopped at once
    std::vector<ProcessMemory> processes;
};

struct CorpusEvents {
    // Each file once, in the files' order, on the calling thread.
    std::function<void(size_t index, CorpusFile& file)> file;
    // Now and then, on the calling thread: files done, faults so far.
    std::function<void(size_t done, int faults)> progress;
};

CorpusRun EvaluateCorpus(const EvalRequest& request, const std::vector<std::wstring>& files,
                         const CorpusOptions& options, const CorpusEvents& events);
