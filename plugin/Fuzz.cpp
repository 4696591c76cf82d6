#include "plugin/Fuzz.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "base/SProc.h"
#include "plugin/ContPlug.h"
#include "plugin/Corpus.h"
#include "plugin/LuaScript.h"
#include "plugin/RowDiff.h"
#include "sys/Clock.h"
#include "sys/Files.h"

namespace {

constexpr uint64_t LargeFileSize = 64ull << 20;  // the sparse file-level case
constexpr size_t MaxInputBytes = 1 << 20;        // mutations never grow an input past this
constexpr unsigned ProgressMs = 250;
constexpr size_t MinBatch = 64, MaxBatch = 8192;  // inputs per evaluation process and batch

const int8_t kInteresting8[] = {0, 1, -1, 16, 32, 64, 100, 127, -128, -127};
const int16_t kInteresting16[] = {0, 1, -1, 128, 255, 256, 512, 1000, 1024, 4096, 32767, -32768, -129};
const int32_t kInteresting32[] = {0, 1, -1, 0x7fffffff, static_cast<int32_t>(0x80000000), 65535, 65536, 100663045,
                                  -100663046, 0x7fff, static_cast<int32_t>(0xffff8000)};

void Put(std::string& b, size_t at, uint64_t v, size_t width, bool big) {
    for (size_t i = 0; i < width && at + i < b.size(); ++i)
        b[at + i] = static_cast<char>(v >> (8 * (big ? width - 1 - i : i)));
}

std::wstring Trim(const std::wstring& s) {
    size_t a = 0, e = s.size();
    while (a < e && s[a] == L' ') ++a;
    while (e > a && s[e - 1] == L' ') --e;
    return s.substr(a, e - a);
}

bool StartsWith(const std::wstring& s, const wchar_t* head) { return s.rfind(head, 0) == 0; }

// "SIGSEGV (address not mapped, address 0x0)" -> "SIGSEGV"; "exception 0xC0000005 (access
// violation)" -> "exception 0xC0000005": the code without what varies with the input.
std::wstring CodeOf(const std::wstring& cause) { return Trim(cause.substr(0, cause.find(L" ("))); }

// "CAUSE at PLACE[ on another thread]" -> place and code
void SplitCause(const std::wstring& text, std::wstring& code, std::wstring& place) {
    const size_t at = text.rfind(L" at ");
    code = CodeOf(at == std::wstring::npos ? text : text.substr(0, at));
    place = at == std::wstring::npos ? std::wstring() : Trim(text.substr(at + 4));
    if (const size_t other = place.find(L" on another thread"); other != std::wstring::npos) place.erase(other);
    if (const size_t none = place.find(L" (in no module)"); none != std::wstring::npos) place.erase(none);
}

// A language's own exception, raised on purpose, against a fault of the processor (a signal;
// the system's exception codes 0xC000.... and 0x8000....).
bool IsRaised(const std::wstring& code) {
    if (StartsWith(code, L"C++ exception") || code == L"Delphi exception") return true;
    if (!StartsWith(code, L"exception 0x")) return false;
    const unsigned long value = wcstoul(code.c_str() + 12, nullptr, 16);
    const unsigned long facility = value & 0xFFFF0000ul;
    return facility != 0xC0000000ul && facility != 0x80000000ul;
}

// The call ended the process or its thread: exit(3), _exit(1), pthread_exit(), thread ended
bool IsExit(const std::wstring& code) {
    return code.find(L"exit(") != std::wstring::npos || StartsWith(code, L"thread ended");
}

std::wstring Joined(const std::wstring& place, const std::wstring& code) {
    if (place.empty()) return code;
    return code.empty() ? place : place + L" (" + code + L")";
}

}  // namespace

FuzzMutator::FuzzMutator(uint64_t seed, std::vector<FuzzSeed> seeds) : rng_(seed), seeds_(std::move(seeds)) {
    if (seeds_.empty()) seeds_.push_back({});
}

void FuzzMutator::MutateOnce(std::string& b, const FuzzSeed& from) {
    const size_t kind = rng_.Below(14);
    if (b.empty() && kind != 12) {  // nothing to change: a byte to begin with
        b.push_back(static_cast<char>(rng_.Next()));
        return;
    }
    const size_t n = b.size();
    const size_t at = n ? rng_.Below(n) : 0;
    auto blockLen = [&](size_t most) {
        most = std::max<size_t>(1, most);
        // short blocks mostly, now and then a long one
        return 1 + rng_.Below(rng_.Below(4) == 0 ? most : std::min<size_t>(most, 16));
    };
    switch (kind) {
        case 0:  // a bit
            b[at] = static_cast<char>(b[at] ^ (1 << rng_.Below(8)));
            break;
        case 1:  // a byte
            b[at] = static_cast<char>(rng_.Next());
            break;
        case 2:
            b[at] = static_cast<char>(kInteresting8[rng_.Below(std::size(kInteresting8))]);
            break;
        case 3:
            Put(b, at, static_cast<uint16_t>(kInteresting16[rng_.Below(std::size(kInteresting16))]), 2,
                rng_.Below(2));
            break;
        case 4: {
            // interesting 32-bit values, and sizes near the file's own
            uint32_t v = static_cast<uint32_t>(kInteresting32[rng_.Below(std::size(kInteresting32))]);
            if (rng_.Below(3) == 0) v = static_cast<uint32_t>(n + rng_.Below(9) - 4);
            Put(b, at, v, 4, rng_.Below(2));
            break;
        }
        case 5: {  // arithmetic on a byte
            const int delta = 1 + static_cast<int>(rng_.Below(35));
            b[at] = static_cast<char>(b[at] + (rng_.Below(2) ? delta : -delta));
            break;
        }
        case 6:  // delete a block
            b.erase(at, blockLen(n - at));
            break;
        case 7: {  // insert random bytes
            if (n >= MaxInputBytes) break;
            std::string block(blockLen(64), '\0');
            for (char& c : block) c = static_cast<char>(rng_.Next());
            b.insert(at, block);
            break;
        }
        case 8: {  // repeat a block
            const size_t len = blockLen(n - at);
            const std::string block = b.substr(at, len);
            const size_t times = 1 + rng_.Below(rng_.Below(4) == 0 ? 64 : 4);
            for (size_t i = 0; i < times && b.size() + block.size() <= MaxInputBytes; ++i) b.insert(at, block);
            break;
        }
        case 9: {  // copy a block over another place
            const size_t len = blockLen(n - at);
            const std::string block = b.substr(at, len);
            const size_t to = rng_.Below(n);
            b.replace(to, std::min(block.size(), n - to), block.substr(0, n - to));
            break;
        }
        case 10: {  // splice with another seed
            const FuzzSeed& other = seeds_[rng_.Below(seeds_.size())];
            if (other.bytes.empty()) break;
            const size_t cut = rng_.Below(other.bytes.size());
            b = b.substr(0, at) + other.bytes.substr(cut);
            break;
        }
        case 11:  // cut short
            b.resize(at);
            break;
        case 12: {  // extend: zeros, random bytes or the seed again
            if (n >= MaxInputBytes) break;
            const size_t len = blockLen(rng_.Below(2) ? 64 : 4096);
            const size_t how = rng_.Below(3);
            for (size_t i = 0; i < len; ++i)
                b.push_back(how == 0 ? '\0'
                            : how == 1 ? static_cast<char>(rng_.Next())
                                       : (from.bytes.empty() ? 'A' : from.bytes[i % from.bytes.size()]));
            break;
        }
        default:  // the seed's own bytes back at one place (undoes a run of damage elsewhere)
            if (!from.bytes.empty() && at < from.bytes.size()) b[at] = from.bytes[at];
            break;
    }
}

FuzzInput FuzzMutator::Next() {
    FuzzInput in;
    const size_t k = made_++;
    const size_t s = seeds_.size();
    // the file-level cases first, in a fixed order
    if (k == 0) {
        in.how = L"empty";
        in.seed = 0;
        return in;
    }
    if (k == 1) {
        in.bytes = seeds_[0].bytes.substr(0, 1);
        in.how = L"one byte";
        return in;
    }
    if (k < 2 + s) {
        in.seed = k - 2;
        in.bytes = seeds_[in.seed].bytes;
        in.name = L"fuzz \u00e4\u00f6 \u540d\u524d #%&;" + std::to_wstring(k) + seeds_[in.seed].extension;
        in.how = L"awkward name";
        return in;
    }
    if (k == 2 + s) {
        in.bytes = seeds_[0].bytes;
        in.sparseSize = LargeFileSize;
        in.how = L"large sparse file";
        return in;
    }
    in.seed = rng_.Below(s);
    const FuzzSeed& from = seeds_[in.seed];
    in.bytes = from.bytes;
    const size_t stack = size_t{1} << rng_.Below(4);  // 1, 2, 4 or 8 mutations
    for (size_t i = 0; i < stack; ++i) MutateOnce(in.bytes, from);
    in.how = L"mutation";
    return in;
}

std::wstring FaultSignature::Text() const {
    std::wstring s = kind + L" in " + call;
    if (!field.empty()) s += L": " + field;
    if (!where.empty()) s += L" at " + where;
    return s;
}

bool FaultSignatureOf(const std::wstring& message, bool script, FaultSignature& out) {
    // how the evaluation went on after it is no part of the fault
    std::wstring text = message;
    if (const size_t then = text.find(L"; the "); then != std::wstring::npos) text.erase(then);
    std::vector<std::wstring> lines;
    for (size_t start = 0;;) {
        const size_t nl = text.find(L'\n', start);
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::wstring::npos) break;
        start = nl + 1;
    }
    const std::wstring& head = lines[0];
    FaultSignature sig;
    std::wstring callField;
    if (StartsWith(head, L"No answer from ")) {
        sig.kind = L"hang";
        callField = head.substr(15);
        if (const size_t within = callField.rfind(L" within "); within != std::wstring::npos) callField.erase(within);
    } else if (StartsWith(head, L"The evaluation process gave no sign of life")) {
        sig.kind = L"hang";
        sig.call = L"the evaluation process";
        out = sig;
        return true;
    } else if (StartsWith(head, L"Exception in ") || StartsWith(head, L"Exception after ")) {
        sig.kind = L"exception";
        callField = head.substr(head[10] == L'i' ? 13 : 16);
    } else if (StartsWith(head, L"Process ended in ") || StartsWith(head, L"Process ended after ")) {
        sig.kind = L"exit";
        callField = head.substr(head[14] == L'i' ? 17 : 20);
    } else if (StartsWith(head, L"Process lost in ")) {
        sig.kind = L"crash";
        callField = head.substr(16);
        sig.where = L"the evaluation process's records overwritten";
    } else {
        return false;
    }
    if (const size_t colon = callField.find(L": "); colon != std::wstring::npos) {
        sig.call = callField.substr(0, colon);
        sig.field = callField.substr(colon + 2);
    } else {
        sig.call = callField;
    }
    // the detail lines: the cause the message names, and the place line NameFaultPlace adds
    std::wstring detail, placeLine;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (StartsWith(lines[i], L"fault: "))
            placeLine = lines[i].substr(7);
        else if (detail.empty())
            detail = lines[i];
    }
    std::wstring code, place;
    if (sig.kind == L"exception") {
        if (detail == L"abort()" || CodeOf(placeLine) == L"abort()") {
            sig.kind = L"abort";
            sig.where = L"abort()";
        } else if (script && placeLine.empty() && !detail.empty()) {
            // "x.lua:12: attempt to ...": the script and its line
            sig.kind = L"lua-error";
            const size_t first = detail.find(L':');
            const size_t second = first == std::wstring::npos ? first : detail.find(L':', first + 1);
            sig.where = second == std::wstring::npos ? detail : detail.substr(0, second);
        } else if (!placeLine.empty()) {
            SplitCause(placeLine, code, place);
            sig.kind = IsRaised(code) ? L"exception" : IsExit(code) ? L"exit" : L"crash";
            if (detail == L"stack overflow") code = detail;
            sig.where = Joined(place, code);
        } else if (!detail.empty()) {
            // a fault nothing caught, that ended the process: "CAUSE at PLACE"
            SplitCause(detail, code, place);
            sig.kind = StartsWith(detail, L"the thread in the call ended") ? L"exit" : L"crash";
            sig.where = sig.kind == L"exit" ? detail : Joined(place, code);
        }
    } else if (sig.kind == L"exit") {
        if (detail == L"abort()") {
            sig.kind = L"abort";
            sig.where = L"abort()";
        } else {
            SplitCause(detail, code, place);
            // "exit(7) called at x+0x12": the call and the place; a signal's end is a crash
            sig.where = Joined(place, code);
            if (StartsWith(code, L"SIG") || StartsWith(detail, L"exception")) sig.kind = L"crash";
        }
    }
    out = sig;
    return true;
}

std::vector<FaultSignature> InterfaceFaultsOf(const std::vector<RowRecord>& rows) {
    std::vector<FaultSignature> out;
    for (const RowRecord& r : rows) {
        if (!r.info.called) continue;
        const int result = r.info.result;
        const int declared = r.info.declared;
        FaultSignature sig;
        sig.kind = L"interface";
        sig.call = L"ContentGetValue";
        sig.field = r.row.caption;
        auto isText = [](int t) { return t == ft_string || t == ft_stringw; };
        auto isFullText = [](int t) { return t == ft_fulltext || t == ft_fulltextw; };
        if (result < ft_ondemand || result > ft_fulltextw) {
            // the host cannot tell what the buffer holds
            sig.where = L"result code " + std::to_wstring(result);
        } else if ((result == ft_delayed || result == ft_ondemand) && !isFullText(declared)) {
            // asked without CONTENT_DELAYIFSLOW, the host shows this as the value
            sig.where = FieldTypeName(result) + L" without CONTENT_DELAYIFSLOW";
        } else if (r.info.unterminated) {
            sig.where = L"a string without its terminating 0 within maxlen";
        } else if (result > 0 && declared > 0 && result != declared && !(isText(result) && isText(declared)) &&
                   !(isFullText(result) && isFullText(declared))) {
            // the host reads the buffer as the field's type
            sig.where = FieldTypeName(result) + L" for a " + FieldTypeName(declared) + L" field";
        } else {
            continue;
        }
        out.push_back(sig);
    }
    return out;
}

namespace {

// One batch of inputs written to the working folder and evaluated over the corpus engine;
// what each came to as signatures.
class Batches {
  public:
    // `extensions`: each seed's, which the files made from it keep
    Batches(const EvalRequest& request, const FuzzOptions& o, std::wstring work, bool script,
            std::vector<std::wstring> extensions)
        : request_(request), o_(o), work_(std::move(work)), script_(script), extensions_(std::move(extensions)) {}

    struct Outcome {
        std::vector<FaultSignature> faults;  // each once, in the order met
    };

    // Evaluates `inputs`, each written to a file of its own for the time; false when the
    // library cannot be used.
    bool Run(const std::vector<FuzzInput>& inputs, std::vector<Outcome>& out, int jobs,
             const std::function<void(size_t done)>& tick = {}) {
        std::vector<std::wstring> paths;
        out.assign(inputs.size(), {});
        for (size_t i = 0; i < inputs.size(); ++i) {
            const FuzzInput& in = inputs[i];
            const std::wstring path =
                work_ + (in.name.empty() ? std::to_wstring(counter_++) + Extension(in) : in.name);
            sys::WriteWholeFile(path, in.bytes);
            if (in.sparseSize) {
                std::error_code ec;
                std::filesystem::resize_file(std::filesystem::path(path), in.sparseSize, ec);
            }
            paths.push_back(path);
        }
        CorpusOptions co;
        co.jobs = jobs;
        co.maxFaults = 0;
        CorpusEvents events;
        events.file = [&](size_t i, CorpusFile& f) {
            Outcome& o = out[i];
            auto add = [&](const FaultSignature& s) {
                if (!Counted(s)) return;
                for (const FaultSignature& have : o.faults)
                    if (have == s) return;
                o.faults.push_back(s);
            };
            for (const CorpusFile::Message& m : f.messages) {
                if (m.kind == CorpusFile::Message::Output) continue;
                FaultSignature s;
                if (FaultSignatureOf(m.text, script_, s)) add(s);
            }
            for (const FaultSignature& s : InterfaceFaultsOf(f.rows)) add(s);
            if (f.result.status.outcome == EvalStatus::NotLoaded || f.result.status.outcome == EvalStatus::MissingExport)
                status_ = f.result.status;
        };
        if (tick) events.progress = [&](size_t done, int) { tick(done); };
        const CorpusRun run = EvaluateCorpus(request_, paths, co, events);
        for (const std::wstring& p : paths) sys::RemoveFile(p);
        return !run.unusable;
    }

    const std::wstring& Extension(const FuzzInput& in) const {
        static const std::wstring none;
        return in.seed < extensions_.size() ? extensions_[in.seed] : none;
    }
    const EvalStatus& status() const { return status_; }

  private:
    bool Counted(const FaultSignature& s) const {
        if (o_.fields.empty() || s.field.empty()) return true;
        return std::find(o_.fields.begin(), o_.fields.end(), s.field) != o_.fields.end();
    }

    const EvalRequest& request_;
    const FuzzOptions& o_;
    const std::wstring work_;
    const bool script_;
    const std::vector<std::wstring> extensions_;
    size_t counter_ = 0;
    EvalStatus status_;
};

bool Has(const std::vector<FaultSignature>& faults, const FaultSignature& s) {
    return std::find(faults.begin(), faults.end(), s) != faults.end();
}

// The input cut short at up to `most` lengths, spread evenly (all of them when fewer).
void AddPrefixes(const std::string& cur, size_t seed, size_t most, std::vector<FuzzInput>& out) {
    const size_t n = cur.size();
    if (n < 2) return;
    const size_t count = std::min(most, n - 1);
    size_t last = 0;
    for (size_t k = 1; k <= count; ++k) {
        const size_t length = std::max<size_t>(1, (n - 1) * k / count);
        if (length == last) continue;
        last = length;
        FuzzInput in;
        in.bytes = cur.substr(0, length);
        in.seed = seed;
        out.push_back(std::move(in));
    }
}

// The input shrunk while it still hits `sig`: cut short, and blocks removed from half the
// input down to one byte, going on from the smallest candidate that still hits it until none
// does.
//
// A batch costs a load and the unload pause, so a round evaluates many candidates at once: up
// to 64 lengths cut short, and every block size from the current one down (as far as 1024
// candidates reach). A hang costs the call's limit for every candidate that still hangs: there
// a round is four candidates (the lengths first, then the blocks of one size), each evaluated
// alone, the smallest first, up to the first that hangs; eight rounds at most, three that hang.
std::string Minimize(Batches& batches, const FuzzInput& input, const FaultSignature& sig, size_t budget,
                     int jobs) {
    std::string cur = input.bytes;
    const bool hang = sig.kind == L"hang";
    const size_t roundMost = hang ? 4 : 1024;
    size_t spent = 0, rounds = 0, hangSteps = 0;
    size_t chunk = std::max<size_t>(1, cur.size() / 2), from = 0;  // the first block size and position
    bool cutsTried = false;  // a hang's lengths, for this input
    while (spent < budget && !cur.empty() && !(hang && rounds >= 8)) {
        ++rounds;
        std::vector<FuzzInput> inputs;
        size_t lastChunk = chunk, nextFrom = 0;
        const bool cuts = !hang || !cutsTried;
        if (cuts) AddPrefixes(cur, input.seed, hang ? roundMost : 64, inputs);
        cutsTried = true;
        for (size_t c = chunk; c >= 1 && !(hang && cuts); c /= 2) {
            const size_t count = (cur.size() + c - 1) / c;
            if (c != chunk && inputs.size() + count > roundMost) break;
            lastChunk = c;
            size_t at = c == chunk ? from : 0;
            for (; at < cur.size() && inputs.size() < roundMost; at += c) {
                FuzzInput in;
                in.bytes = std::string(cur).erase(at, c);
                in.seed = input.seed;
                inputs.push_back(std::move(in));
            }
            nextFrom = at < cur.size() ? at : 0;  // a round may end inside a block size
            if (hang || c == 1 || nextFrom) break;
        }
        if (inputs.empty()) break;
        const FuzzInput* best = nullptr;
        if (hang) {
            // one at a time, the smallest first: only the one that still hangs costs the limit
            std::stable_sort(inputs.begin(), inputs.end(),
                             [](const FuzzInput& a, const FuzzInput& b) { return a.bytes.size() < b.bytes.size(); });
            for (const FuzzInput& in : inputs) {
                ++spent;
                std::vector<Batches::Outcome> out;
                batches.Run({in}, out, 1);
                if (Has(out[0].faults, sig)) {
                    best = &in;
                    break;
                }
            }
        } else {
            spent += inputs.size();
            std::vector<Batches::Outcome> out;
            batches.Run(inputs, out, jobs);
            for (size_t i = 0; i < out.size(); ++i)
                if (Has(out[i].faults, sig) && (!best || inputs[i].bytes.size() < best->bytes.size()))
                    best = &inputs[i];
        }
        if (best) {
            cur = best->bytes;
            if (hang && ++hangSteps >= 3) break;
            chunk = std::max<size_t>(1, cur.size() / 2);
            from = 0;
            cutsTried = false;
        } else if (hang && cuts) {
            continue;  // on to the blocks
        } else if (nextFrom) {
            from = nextFrom;  // the rest of this block size
        } else if (lastChunk == 1) {
            break;
        } else {
            chunk = lastChunk / 2;
            from = 0;
        }
    }
    return cur;
}

}  // namespace

FuzzRun Fuzz(const EvalRequest& base, const std::vector<FuzzSeed>& seeds, const FuzzOptions& o,
             const FuzzEvents& events) {
    FuzzRun run;
    EvalRequest request = base;
    request.FieldFilter = -1;
    request.ReadFullText = true;
    request.ResumeAfterFatal = true;
    request.NameFaultPlace = true;
    const std::wstring sep(1, sys::PathSeparator());
    const std::wstring outDir = o.outDir.empty() || sys::IsSeparator(o.outDir.back()) ? o.outDir : o.outDir + sep;
    const std::wstring faultsDir = outDir + L"faults" + sep;
    sys::RemoveTree(faultsDir);  // our own: what an earlier run found there would mislead
    if (!sys::MakeFolder(faultsDir)) {
        run.problem = L"cannot create the folder \"" + faultsDir + L"\"";
        return run;
    }
    const std::wstring work = sys::MakeTempFolder(L"vexlor-fuzz-");
    const bool script = IsLuaScriptPath(request.PluginPath);
    std::vector<std::wstring> extensions;
    for (const FuzzSeed& seed : seeds) extensions.push_back(seed.extension);
    Batches batches(request, o, work, script, extensions);
    FuzzMutator mutator(o.seed, seeds);

    const int jobs = std::max(1, o.jobs);
    // Inputs per evaluation process and batch: about two seconds' worth at the rate so far,
    // so that its start and the unload pause are paid for and a time limit is kept to a batch.
    size_t perLane = o.batch ? o.batch : 128;
    const int64_t t0 = sys::Ticks();
    auto elapsed = [&] { return sys::TicksToMs(sys::Ticks() - t0) / 1000.0; };
    uint64_t lastProgress = 0;
    double shrinking = 0;  // seconds spent on shrinking inputs
    // `inBatch`: the inputs of the batch under way evaluated so far
    auto tick = [&](size_t inBatch) {
        const uint64_t now = sys::MonotonicMs();
        if (events.progress && now - lastProgress >= ProgressMs) {
            events.progress(run.runs + inBatch, run.faults.size(), elapsed() - shrinking, elapsed());
            lastProgress = now;
        }
    };
    std::map<std::wstring, size_t> index;  // signature text -> faults[]
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a over each input's bytes, name and size
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
    };
    // the run's totals as they stand
    auto snapshot = [&] {
        run.seconds = elapsed();
        run.fuzzSeconds = std::max(0.0, run.seconds - shrinking);
        wchar_t hex[24];
        swprintf(hex, 24, L"%016llx", static_cast<unsigned long long>(digest));
        run.inputsDigest = hex;
    };
    while (true) {
        if (o.runs && run.runs >= o.runs) break;
        if (o.seconds > 0 && elapsed() >= o.seconds) break;
        const double rate = static_cast<double>(run.runs) / std::max(elapsed() - shrinking, 1e-3);
        if (!o.batch && run.runs > 0)
            perLane = std::clamp<size_t>(static_cast<size_t>(2 * rate / jobs), MinBatch, MaxBatch);
        size_t count = perLane * static_cast<size_t>(jobs);
        if (o.runs) count = std::min(count, o.runs - run.runs);
        if (o.seconds > 0 && run.runs > 0)  // no more than the time left allows at the rate so far
            count = std::clamp<size_t>(static_cast<size_t>(rate * (o.seconds - elapsed())) + 1, 1, count);
        std::vector<FuzzInput> inputs;
        for (size_t i = 0; i < count; ++i) {
            inputs.push_back(mutator.Next());
            const FuzzInput& in = inputs.back();
            mix(in.bytes.data(), in.bytes.size());
            mix(in.name.data(), in.name.size() * sizeof(wchar_t));
            mix(&in.sparseSize, sizeof in.sparseSize);
        }
        std::vector<Batches::Outcome> out;
        const bool usable = batches.Run(inputs, out, jobs, tick);
        if (!usable) {
            run.unusable = true;
            run.status = batches.status();
            break;
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            const size_t runNo = run.runs + i;
            for (const FaultSignature& s : out[i].faults) {
                const std::wstring key = s.Text();
                auto it = index.find(key);
                if (it != index.end()) {
                    ++run.faults[it->second].count;
                    continue;
                }
                index[key] = run.faults.size();
                FuzzFault f;
                f.signature = s;
                f.count = 1;
                f.run = runNo;
                f.madeBy = inputs[i].how;
                f.seconds = elapsed();
                const std::wstring name = std::to_wstring(run.faults.size() + 1) + L"-" + s.kind;
                const std::wstring& inExt = batches.Extension(inputs[i]);
                f.input = faultsDir + name + inExt;
                sys::WriteWholeFile(f.input, inputs[i].bytes);
                if (inputs[i].sparseSize) {
                    std::error_code ec;
                    std::filesystem::resize_file(std::filesystem::path(f.input), inputs[i].sparseSize, ec);
                }
                f.inputBytes = inputs[i].sparseSize ? inputs[i].sparseSize : inputs[i].bytes.size();
                run.faults.push_back(f);
                if (events.found) events.found(run.faults.back());
                // shrunk now, while its input is at hand (a large sparse case as it is)
                const double shrinkStart = elapsed();
                const std::string small =
                    inputs[i].sparseSize ? inputs[i].bytes
                                         : Minimize(batches, inputs[i], s, o.minimizeBudget, jobs);
                FuzzFault& kept = run.faults.back();
                kept.minimized = faultsDir + name + L"-min" + inExt;
                sys::WriteWholeFile(kept.minimized, small);
                if (inputs[i].sparseSize) {
                    std::error_code ec;
                    std::filesystem::resize_file(std::filesystem::path(kept.minimized), inputs[i].sparseSize, ec);
                }
                kept.minimizedBytes = inputs[i].sparseSize ? inputs[i].sparseSize : small.size();
                kept.shrinkSeconds = elapsed() - shrinkStart;
                shrinking += kept.shrinkSeconds;
            }
        }
        run.runs += inputs.size();
        tick(0);
        snapshot();
        if (events.batch) events.batch(run);
    }
    snapshot();
    if (events.progress) events.progress(run.runs, run.faults.size(), run.fuzzSeconds, run.seconds);
    sys::RemoveTree(work);
    return run;
}
