// The fuzzer: new test files made from seed files by mutation, evaluated in batches on the
// corpus engine (one load serves many inputs, a new evaluation process after a fatal fault),
// and the faults they cause told apart by a signature (kind, call, field, where), each kept
// once with its first input and an input shrunk while the signature stays the same.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/Evaluate.h"

// Our own generator (splitmix64): the same seed gives the same numbers with every library.
class FuzzRng {
  public:
    explicit FuzzRng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0)
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

  private:
    uint64_t state_;
};

struct FuzzSeed {
    std::string bytes;
    std::wstring extension;  // with its dot, or empty: kept so that the detect string still matches
};

// One input to evaluate.
struct FuzzInput {
    std::string bytes;
    std::wstring name;           // a file name of its own; empty: the run numbers it
    uint64_t sparseSize = 0;     // >0: the file is extended to this size (sparse where it can be)
    const wchar_t* how = L"";    // what made it, for the record
    size_t seed = 0;             // which seed it came from
};

// The inputs in a fixed order for a seed: first the file-level cases (an empty file, one
// byte, each seed as it is under an awkward name, a 64 MB sparse file), then mutations: bit
// and byte flips, interesting integers, arithmetic, blocks deleted, inserted, repeated or
// copied, two seeds spliced, cut short, extended; several stacked on one input.
class FuzzMutator {
  public:
    FuzzMutator(uint64_t seed, std::vector<FuzzSeed> seeds);
    FuzzInput Next();
    size_t made() const { return made_; }

  private:
    void MutateOnce(std::string& b, const FuzzSeed& from);
    FuzzRng rng_;
    std::vector<FuzzSeed> seeds_;
    size_t made_ = 0;
};

// Where a fault is, as far as the evaluation's messages tell.
struct FaultSignature {
    std::wstring kind;   // exception, crash, hang, exit, abort, lua-error, interface
    std::wstring call;   // ContentGetValue, ...
    std::wstring field;  // empty where the call has none
    std::wstring where;  // module + offset and the code, or the Lua line, or what broke the interface
    std::wstring Text() const;
    bool operator==(const FaultSignature& o) const { return Text() == o.Text(); }
};

// The signature of one of an evaluation's messages: an exception (with the place line that
// EvalRequest::NameFaultPlace adds) or a fault that ended an evaluation process. `script`:
// the plugin is a Lua script (its errors are lua-error). False for a message that is none.
bool FaultSignatureOf(const std::wstring& message, bool script, FaultSignature& out);

// Each fault of the interface in a file's rows, as the check's value rule sees them: an
// answer that is no result code of the interface, a value of a type other than the field's.
std::vector<FaultSignature> InterfaceFaultsOf(const std::vector<struct RowRecord>& rows);

struct FuzzOptions {
    uint64_t seed = 1;
    size_t runs = 0;          // stop after this many inputs (0: no limit)
    double seconds = 0;       // stop after this time (0: no limit); one of the two is given
    int jobs = 1;             // evaluation processes side by side
    size_t batch = 0;         // inputs per evaluation process and batch (0: chosen)
    size_t minimizeBudget = 4000;  // evaluations spent on shrinking each new fault's input
    std::wstring outDir;      // the faults' inputs go into its folder "faults", emptied first
    std::vector<std::wstring> fields;  // only faults in these fields count (empty: every field)
};

struct FuzzFault {
    FaultSignature signature;
    size_t count = 0;
    std::wstring input;      // the first input that hit it, kept in outDir
    std::wstring madeBy;     // what made that input: a mutation, an empty file, ...
    std::wstring minimized;  // shrunk while the signature stays the same
    size_t inputBytes = 0, minimizedBytes = 0;
    size_t run = 0;          // the run that first hit it
    double seconds = 0;      // after how long
    double shrinkSeconds = 0;  // spent on shrinking its input
};

struct FuzzRun {
    size_t runs = 0;
    double seconds = 0;       // in all
    double fuzzSeconds = 0;   // without the shrinking of inputs
    std::wstring inputsDigest;  // of every input made, in order: equal for equal runs
    std::vector<FuzzFault> faults;
    bool unusable = false;   // the library cannot be loaded or lacks what it needs
    EvalStatus status;       // of the first batch: why it was unusable
    std::wstring problem;    // the out folder could not be written
};

struct FuzzEvents {
    // Now and then, on the calling thread: runs so far, unique faults, the seconds spent on
    // them (without the shrinking of inputs) and the seconds so far in all.
    std::function<void(size_t runs, size_t faults, double fuzzSeconds, double seconds)> progress;
    // A new signature, before its input is shrunk.
    std::function<void(const FuzzFault& fault)> found;
    // After each batch, its faults shrunk: the run so far (its totals as they stand).
    std::function<void(const FuzzRun& sofar)> batch;
};

// `request` names the plugin, its ini and the call limit; every field is asked with the full
// texts read to their end.
FuzzRun Fuzz(const EvalRequest& request, const std::vector<FuzzSeed>& seeds, const FuzzOptions& options,
             const FuzzEvents& events);
