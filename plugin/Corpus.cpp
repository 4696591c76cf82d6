#include "plugin/Corpus.h"

#include <chrono>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sys/Clock.h"
#include "sys/Process.h"
#include "sys/ThreadHeap.h"

namespace {

constexpr unsigned ProgressMs = 250;  // the caller hears of the progress this often

// What the lanes share with the calling thread: the files' slots, filled by the lanes and
// handed on in order.
struct Board {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CorpusFile> files;
    std::vector<char> ready;
    std::atomic<int> faults{0};
    std::atomic<size_t> done{0};
    bool unusable = false;
    std::vector<ProcessMemory> processes;
    int maxFaults = 0;
    std::vector<std::unique_ptr<sys::Event>> stops;  // one per lane: a stop wakes its one waiter
    std::atomic<bool> stopping{false};

    void Ready(size_t index) {
        {
            std::lock_guard<std::mutex> l(lock);
            ready[index] = 1;
        }
        done.fetch_add(1);
        changed.notify_all();
    }
    void Fault() {
        if (++faults >= maxFaults && maxFaults > 0) StopAll();
    }
    void StopAll() {
        if (stopping.exchange(true)) return;
        for (auto& e : stops) e->Set();
    }
};

// One lane: its share of the files, one load after another (a new one after each fault).
class Lane : public FilesSink {
  public:
    Lane(Board& board, int job, std::vector<size_t> share, bool valueOnly)
        : board_(board), job_(job), share_(std::move(share)), valueOnly_(valueOnly) {}

    void Run(const EvalRequest& request, const std::vector<std::wstring>& all, const CorpusOptions& o) {
        if (o.reloadEach) {
            for (size_t k = 0; k < share_.size() && !board_.stopping; ++k) {
                EvalRequest r = request;
                r.TestFileName = all[share_[k]];
                FileBegins(k);
                const int64_t t0 = sys::Ticks();
                const EvalResult result = o.inProcess ? EvaluateInProcess(r, *this)
                                                      : EvaluateInChild(r, *this, sys::StopEvent(Stop()));
                CorpusFile& f = File(k);
                f.ms = sys::TicksToMs(sys::Ticks() - t0);
                f.result = result;
                f.result.fatal = fatal_;
                f.tally.exceptions = static_cast<int>(f.exceptions.size());
                f.tally.pluginTicks = result.status.pluginTicks;
                fatal_.clear();
                ++process_;
                if (Unusable(result)) board_.StopAll();
                Finish(k);
            }
        } else {
            std::vector<std::wstring> mine;
            for (size_t i : share_) mine.push_back(all[i]);
            const EvalResult result =
                o.inProcess ? EvaluateFilesInProcess(request, mine, *this)
                            : EvaluateFilesInChild(request, mine, *this, sys::StopEvent(Stop()));
            Close(result);
        }
        // the files the run stopped before
        for (size_t k = next_; k < share_.size(); ++k) board_.Ready(share_[k]);
        std::lock_guard<std::mutex> l(board_.lock);
        for (const ProcessMemory& m : memory_)
            if (m.first >= 0) board_.processes.push_back(m);
    }

    // FilesSink: what the evaluation tells, into the file it is about
    void FileBegins(size_t k) override {
        if (k != current_ || !begun_) {
            current_ = k;
            begun_ = true;
            File(k).evaluated = true;
            File(k).process = process_;
            start_ = sys::Ticks();
        }
    }
    void FileEnds(size_t k, const FileTally& tally) override {
        CorpusFile& f = File(k);
        f.ms += sys::TicksToMs(sys::Ticks() - start_);
        f.tally.exceptions += tally.exceptions;
        f.tally.pluginTicks += tally.pluginTicks;
        if (tally.privateBytes >= 0) {
            f.tally.privateBytes = tally.privateBytes;
            Sample(tally.privateBytes, k);
        }
        f.result.fatal = fatal_;
        fatal_.clear();
        // the one-value mode: the value alone, as an evaluation of the file alone gives it
        if (valueOnly_) {
            f.result.value = f.rows.empty() ? std::wstring() : f.rows.back().row.value();
            f.rows.clear();
        }
        Finish(k);
    }
    void NewProcess() override { ++process_; }
    void FileCutShort(size_t k, const std::wstring& reason) override {
        CorpusFile& f = File(k);
        f.ms += sys::TicksToMs(sys::Ticks() - start_);
        f.result.end = EvalResult::CutShort;
        f.result.reason = reason;
        f.result.fatal = fatal_;
        fatal_.clear();
        Finish(k);
    }
    void Row(const FieldRow& row, const RowInfo& info) override { File(current_).rows.push_back({row, info}); }
    void Exception(const std::wstring& message) override {
        CorpusFile& f = File(current_);
        f.exceptions.push_back(message);
        f.messages.push_back({CorpusFile::Message::Exception, message});
    }
    void Fatal(const std::wstring& message) override {
        File(current_).messages.push_back({CorpusFile::Message::Fatal, message});
        fatal_.push_back(message);
        board_.Fault();
    }
    void Output(const std::wstring& line) override {
        File(current_).messages.push_back({CorpusFile::Message::Output, line});
    }

  private:
    static bool Unusable(const EvalResult& r) {
        return r.end == EvalResult::Finished &&
               (r.status.outcome == EvalStatus::NotLoaded || r.status.outcome == EvalStatus::MissingExport);
    }

    sys::Event& Stop() { return *board_.stops[static_cast<size_t>(job_)]; }
    CorpusFile& File(size_t k) { return board_.files[share_[std::min(k, share_.size() - 1)]]; }

    // The file's record is complete: on to the caller (the files before it in this share are).
    void Finish(size_t k) {
        for (; next_ <= k && next_ < share_.size(); ++next_) board_.Ready(share_[next_]);
        begun_ = false;
    }

    // The end of one load's run over the share: what it came to goes into each file it served;
    // what came after the last file (the closing call, the freeing) stays with that one.
    void Close(const EvalResult& result) {
        const size_t last = std::min(current_, share_.size() - 1);
        if (Unusable(result) || result.status.outcome == EvalStatus::SetupException) {
            File(0).evaluated = true;
            board_.unusable = board_.unusable || Unusable(result);
            if (Unusable(result)) board_.StopAll();
        }
        for (size_t k = 0; k < share_.size(); ++k) {
            CorpusFile& f = File(k);
            if (!f.evaluated) continue;
            EvalStatus& s = f.result.status;
            s.outcome = result.status.outcome;
            s.loadError = result.status.loadError;
            s.loadMessage = result.status.loadMessage;
            s.missingExport = result.status.missingExport;
            s.usedValueW = result.status.usedValueW;
            s.exceptions = static_cast<int>(f.exceptions.size());
            s.pluginTicks = f.tally.pluginTicks;
        }
        CorpusFile& end = File(last);
        end.result.status.pauseTicks = result.status.pauseTicks;
        end.result.warning = result.warning;
        if (result.end != EvalResult::Finished) {
            end.result.end = result.end;
            end.result.reason = result.reason;
        }
        for (const std::wstring& f : fatal_) end.result.fatal.push_back(f);
        if (begun_ || next_ <= last) Finish(last);
    }

    void Sample(int64_t bytes, size_t k) {
        if (memory_.empty() || memory_.back().process != process_) {
            memory_.push_back({job_, process_, bytes, bytes, 0});
            firstSampled_ = k;
            return;
        }
        memory_.back().last = bytes;
        memory_.back().files = k - firstSampled_;
    }

    Board& board_;
    const int job_;
    const std::vector<size_t> share_;
    const bool valueOnly_;
    size_t current_ = 0, next_ = 0, firstSampled_ = 0;
    bool begun_ = false;
    int process_ = 0;  // the lane's count of its evaluation processes
    int64_t start_ = 0;
    std::vector<std::wstring> fatal_;  // of the file in progress
    std::vector<ProcessMemory> memory_;
};

}  // namespace

CorpusRun EvaluateCorpus(const EvalRequest& request, const std::vector<std::wstring>& files,
                         const CorpusOptions& options, const CorpusEvents& events) {
    CorpusRun run;
    if (files.empty()) return run;
    const int jobs = options.inProcess ? 1 : std::clamp<int>(options.jobs, 1, static_cast<int>(files.size()));
    Board board;
    board.files.resize(files.size());
    board.ready.assign(files.size(), 0);
    board.maxFaults = options.maxFaults;
    for (int j = 0; j < jobs; ++j) {
        board.stops.push_back(std::make_unique<sys::Event>());
        board.stops.back()->Create();
    }
    // Each lane its share: every jobs-th file, so that the files come done about in order.
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int j = 0; j < jobs; ++j) {
        std::vector<size_t> share;
        for (size_t i = static_cast<size_t>(j); i < files.size(); i += static_cast<size_t>(jobs)) share.push_back(i);
        lanes.push_back(std::make_unique<Lane>(board, j, std::move(share), request.FieldFilter >= 0));
    }
    auto runLane = [&](Lane* lane) {
        sys::OwnHeapScope heap;  // the lanes decode side by side (see sys/ThreadHeap.h)
        lane->Run(request, files, options);
    };
    std::vector<std::thread> threads;
    // the lanes on threads of their own: the calling thread hands the files on
    for (auto& lane : lanes) threads.emplace_back(runLane, lane.get());

    size_t next = 0;
    uint64_t lastProgress = 0;
    while (next < files.size()) {
        std::unique_lock<std::mutex> l(board.lock);
        board.changed.wait_for(l, std::chrono::milliseconds(ProgressMs), [&] { return board.ready[next] != 0; });
        while (next < files.size() && board.ready[next]) {
            l.unlock();
            CorpusFile& f = board.files[next];
            if (f.evaluated) {
                ++run.evaluated;
                if (events.file) events.file(next, f);
            }
            board.files[next] = CorpusFile{};  // handed on: its rows are the caller's now
            ++next;
            l.lock();
        }
        l.unlock();
        const uint64_t now = sys::MonotonicMs();
        if (events.progress && now - lastProgress >= ProgressMs) {
            events.progress(board.done.load(), board.faults.load());
            lastProgress = now;
        }
    }
    for (std::thread& t : threads) t.join();
    if (events.progress) events.progress(board.done.load(), board.faults.load());
    run.faults = board.faults.load();
    run.stopped = board.stopping.load() && !board.unusable;
    run.unusable = board.unusable;
    run.processes = std::move(board.processes);
    std::sort(run.processes.begin(), run.processes.end(), [](const ProcessMemory& a, const ProcessMemory& b) {
        return a.job != b.job ? a.job < b.job : a.process < b.process;
    });
    return run;
}
