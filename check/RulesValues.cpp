// The rules on how values are asked: in the foreground and the background, from two
// threads, stopped, with the size handed in, as full texts, through both value functions,
// and around the F2 state calls.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "check/Platform.h"
#include "check/Rules.h"
#include "base/SProc.h"
#include "plugin/wdxProc.h"
#include "sys/Text.h"

namespace check {

namespace {

// A faulted answer carries no usable result code, so it never counts as delayed.
bool IsDelayed(const Answer& a) { return !a.faulted && (a.result == ft_delayed || a.result == ft_ondemand); }

// The text a delayed or on-demand answer shows until the value comes.
std::wstring Placeholder(const Answer& a, bool wide) {
    // The answer's own result is ft_delayed or ft_ondemand, which is no string type, so the buffer
    // is formatted as the string type of the function that filled it.
    return FormatFieldValue(wide ? ft_stringw : ft_string, a.raw.data(), wide, 0);
}

std::wstring ValueCall(const Session& s, Api api = Api::Preferred) {
    return s.UsesWide(api) ? L"ContentGetValueW" : L"ContentGetValue";
}

// A field number that Field does not know still gives a label, just the bare number. The unit
// indexes unitNames unchecked, so it must be a real unit of the field; a text offset or the
// release unit -1 must not come in here, which is why RuleFulltext builds its own label.
std::wstring Where(Context& c, int field, int unit) {
    const FieldInfo* f = c.Field(field);
    std::wstring s = f ? L"field " + FieldLabel(*f) : L"field " + std::to_wstring(field);
    if (f && f->unitNames.size() > 1)
        s += L", unit " + std::to_wstring(unit) + L" " + Quote(f->unitNames[static_cast<size_t>(unit)]);
    return s;
}

// Hands back the same finding it was given, so it can wrap c.Fail, c.Warn or c.Note directly. The
// result code is recorded only for an answer that did not fault. Pass the api the value was asked
// through, or the finding names the other function.
Finding& AtValue(Context& c, Finding& f, int field, int unit, const Answer* a = nullptr, Api api = Api::Preferred) {
    c.At(f, ValueCall(c.s, api).c_str(), field, unit);
    if (a && !a->faulted) c.Answered(f, a->result);
    return f;
}

// Waits for a thread of the rule while it makes progress: as long as `progress` moves at
// least once within the call limit. False when it stopped moving (a hang).
bool AwaitProgress(Context& c, Thread& t, const std::atomic<long>& progress) {
    // The limit applies to one call, not to the whole job: ten calls that each take 0.8 of the
    // limit pass, since every wait sees at least one finish. A hang that begins just after the
    // counter moved is noticed only at the end of the next wait, so after nearly twice the limit.
    for (;;) {
        const long before = progress.load();
        if (c.Await(t, c.TimeoutMs())) return true;
        if (progress.load() == before) return false;
    }
}

}  // namespace

void RuleDelayed(Context& c) {
    const std::vector<Context::Row>& plain = c.Plain();
    if (plain.empty()) {
        c.Note(L"no field to ask");
        return;
    }
    // These answers were asked without the flag, where a plugin has to give the value itself, so a
    // placeholder here is already a failure.
    for (const Context::Row& r : plain)
        if (IsDelayed(r.answer))
            AtValue(c, c.Fail(Where(c, r.field, r.unit) + L" answers " + FieldTypeName(r.answer.result) +
                              L" without CONTENT_DELAYIFSLOW"),
                    r.field, r.unit, &r.answer);

    // The background thread asks the delayed fields one after the other while the
    // foreground goes on, as the file list does.
    struct Job {
        int field, unit;
        std::wstring placeholder;
        Answer answer;
    };
    // The mutex guards queue, done and closed. The counter is atomic instead, because
    // AwaitProgress reads it without the lock.
    struct Background {
        std::mutex m;
        std::condition_variable cv;
        std::deque<Job> queue;
        std::vector<Job> done;
        bool closed = false;
        std::atomic<long> progress{0};
    };
    // The worker's lambda holds its own reference, so the queue and mutex stay alive even if the
    // rule returns while the thread still hangs in a call.
    auto bg = std::make_shared<Background>();
    std::unique_ptr<Thread> worker;
    Session* s = &c.s;
    const bool wide = c.s.UsesWide(Api::Preferred);
    int delayed = 0;
    for (const Context::Row& r : plain) {
        // From the first delayed field on, this call can overlap with the worker's call on the
        // same session; that overlap is what the rule exercises.
        Answer a = c.s.Value(r.field, r.unit, CONTENT_DELAYIFSLOW);
        if (a.faulted) {
            AtValue(c, c.Fail(Where(c, r.field, r.unit) + L" with CONTENT_DELAYIFSLOW: exception: " + a.fault),
                    r.field, r.unit);
            continue;
        }
        if (!IsDelayed(a)) continue;
        ++delayed;
        {
            std::lock_guard<std::mutex> lock(bg->m);
            // The placeholder is formatted now, because the job keeps only the text and its answer
            // member is filled later by the worker.
            bg->queue.push_back({r.field, r.unit, Placeholder(a, wide), {}});
        }
        bg->cv.notify_one();
        // The thread starts with the first delayed field and not at all if there is none. The job
        // queued before it exists is not lost: the wait below checks the queue before it sleeps.
        if (!worker)
            worker = std::make_unique<Thread>([bg, s] {
                for (;;) {
                    Job job;
                    {
                        std::unique_lock<std::mutex> lock(bg->m);
                        bg->cv.wait(lock, [&] { return bg->closed || !bg->queue.empty(); });
                        // An empty queue after the wait means closed was set and all work is done.
                        // Jobs still queued at closing time are finished first.
                        if (bg->queue.empty()) return;
                        job = std::move(bg->queue.front());
                        bg->queue.pop_front();
                    }
                    // Asked outside the lock; otherwise a slow value would block the foreground as
                    // soon as it wanted to queue the next field.
                    job.answer = s->Value(job.field, job.unit, 0);
                    ++bg->progress;
                    std::lock_guard<std::mutex> lock(bg->m);
                    bg->done.push_back(std::move(job));
                }
            });
    }
    {
        std::lock_guard<std::mutex> lock(bg->m);
        // Set under the lock, so that the worker cannot test the condition, miss the change and
        // then sleep through the notification.
        bg->closed = true;
    }
    bg->cv.notify_all();
    // No delayed field means no worker was created, so this return must come before the
    // dereference below.
    if (!delayed) {
        c.Note(L"no field answers ft_delayed or ft_ondemand with CONTENT_DELAYIFSLOW");
        return;
    }
    if (!AwaitProgress(c, *worker, bg->progress)) {
        std::lock_guard<std::mutex> lock(bg->m);
        c.Fail(L"a background call (without CONTENT_DELAYIFSLOW) gave no answer within " + c.Timeout());
        c.Replace();
        return;
    }
    // The wait succeeded, so the worker has ended and done can be read without the mutex.
    for (const Job& job : bg->done) {
        const std::wstring where = Where(c, job.field, job.unit);
        const Answer& b = job.answer;
        if (b.faulted) {
            AtValue(c, c.Fail(where + L" asked again in the background: exception: " + b.fault), job.field,
                    job.unit);
            continue;
        }
        if (IsDelayed(b)) {
            AtValue(c, c.Fail(where + L" asked again in the background, without CONTENT_DELAYIFSLOW, answers " +
                              FieldTypeName(b.result) + L" once more"),
                    job.field, job.unit, &b);
            continue;
        }
        // Three answers for one value meet here: the placeholder, the background value and the
        // plain one. A difference between the last two fails; if there is no plain answer to
        // compare with, the background value is just noted.
        const Answer* p = c.PlainAnswer(job.field, job.unit);
        if (p && !p->Same(b))
            AtValue(c, c.Fail(where + L": after the delay " + b.Shown() + L", the plain evaluation " + p->Shown()),
                    job.field, job.unit, &b);
        else
            AtValue(c, c.Note(where + L": " + Quote(job.placeholder) + L" until the background answers " + b.Shown()),
                    job.field, job.unit, &b);
    }
}

void RuleThreads(Context& c) {
    // The threads share this copy through their own references and only read it once they run, so
    // it needs no lock.
    auto rows = std::make_shared<std::vector<Context::Row>>(c.Plain());
    // A faulted row has no value that the threads' answers could be compared with.
    std::erase_if(*rows, [](const Context::Row& r) { return r.answer.faulted; });
    if (rows->empty()) {
        c.NotApplicable(L"no field to ask");
        return;
    }
    // One delayed field is enough to make differences and hangs failures; without any they only
    // warn.
    const bool delayedPlugin = !c.Delayed().empty();
    const Result level = delayedPlugin ? Result::Fail : Result::Warn;
    c.FatalCounts(level);

    // Several rounds; slow plugins stop starting new ones after a while.
    constexpr int Rounds = 5, MinRounds = 2;
    // The budget is tested only before a round starts and never cuts one short. With rounds of 2
    // s, the second starts because of MinRounds and the third does not, as 4 s have passed; with
    // rounds of 1.2 s, three run, starting at 0, 1.2 and 2.4 s.
    constexpr double RoundsBudgetMs = 3000;
    struct Mismatch {
        int thread, round, field, unit;
        Answer answer;
    };
    // Here ready and go form the starting gate, and the mutex guards mismatches and count. The
    // count covers every difference, while the list keeps just the first four.
    struct Shared {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<long> progress{0};
        std::atomic<int> rounds{0};
        std::mutex m;
        std::vector<Mismatch> mismatches;
        int count = 0;
    };
    auto sh = std::make_shared<Shared>();
    Session* s = &c.s;
    std::unique_ptr<Thread> threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::make_unique<Thread>([sh, rows, s, t] {
            // Each thread reports itself and then spins until go is set, so that both begin their
            // first call as nearly together as possible. The rule's own wait also ends if both
            // threads have already ended, so it cannot wait forever for a report.
            ++sh->ready;
            while (!sh->go) SleepMs(0);
            const double start = NowMs();
            for (int round = 0; round < Rounds && (round < MinRounds || NowMs() - start < RoundsBudgetMs); ++round) {
                // Only the first thread writes the round number, so the closing note gives its
                // count of rounds.
                if (t == 0) sh->rounds = round + 1;
                for (const Context::Row& r : *rows) {
                    // Each answer is compared with the one got earlier by a single thread, not
                    // with the other thread's, so a mismatch shows which thread got the different
                    // value.
                    Answer a = s->Value(r.field, r.unit, 0);
                    ++sh->progress;
                    if (a.Same(r.answer)) continue;
                    std::lock_guard<std::mutex> lock(sh->m);
                    if (++sh->count <= 4) sh->mismatches.push_back({t + 1, round + 1, r.field, r.unit, std::move(a)});
                }
            }
        });
    while (sh->ready < 2 && !(threads[0]->Ended() && threads[1]->Ended())) SleepMs(1);
    sh->go = true;  // together
    for (auto& t : threads) {
        // Both threads raise the same counter. While one hangs, the calls of the other still count
        // as progress, so the hang is reported only after the other has run out of rounds.
        if (AwaitProgress(c, *t, sh->progress)) continue;
        c.Add(level, L"two threads asking at once: no answer within " + c.Timeout() +
                         (delayedPlugin ? L"" : L" (the plugin answers no field ft_delayed: this warns)"));
        c.Replace();
        return;
    }
    std::lock_guard<std::mutex> lock(sh->m);
    for (const Mismatch& m : sh->mismatches) {
        const Answer* p = c.PlainAnswer(m.field, m.unit);
        AtValue(c, c.Add(level, L"thread " + std::to_wstring(m.thread) + L", round " + std::to_wstring(m.round) +
                                    L": " + Where(c, m.field, m.unit) + L" answers " + m.answer.Shown() +
                                    L"; one thread alone gets " + (p ? p->Shown() : L"?")),
                m.field, m.unit, &m.answer);
    }
    if (sh->count > 4) c.Add(level, std::to_wstring(sh->count) + L" answers in all differ from one thread's");
    if (sh->count && !delayedPlugin)
        c.Note(L"no field answers ft_delayed: the documentation asks thread safety only of plugins that do, so "
               L"this warns");
    if (!sh->count)
        c.Note(L"two threads, " + std::to_wstring(sh->rounds.load()) + L" rounds of " + std::to_wstring(rows->size()) +
               L" calls each: the same answers as one thread");
}

void RuleStop(Context& c) {
    const PluginExports& ex = c.s.ex;
    if (!ex.StopGetValue && !ex.StopGetValueW) {
        c.NotApplicable(L"exports neither ContentStopGetValue nor ContentStopGetValueW");
        return;
    }
    const std::vector<Context::Row>& delayed = c.Delayed();
    if (delayed.empty()) {
        c.NotApplicable(L"no field answers ft_delayed or ft_ondemand");
        return;
    }
    // Prefers the stop function that matches the value function in use and falls back to the
    // other. A wide session with only ContentStopGetValue gives false, and an ANSI session with
    // only ContentStopGetValueW gives true. Since at least one is exported, the function chosen is
    // never null.
    const bool wide = c.s.UsesWide(Api::Preferred) ? ex.StopGetValueW != nullptr : !ex.StopGetValue;
    const wchar_t* stopName = wide ? L"ContentStopGetValueW" : L"ContentStopGetValue";
    Session* s = &c.s;
    for (const Context::Row& r : delayed) {
        struct State {
            Answer answer;
            std::atomic<bool> returned{false};
            double end = 0;
        };
        // Shared with the thread, so that it can still write its answer if this rule gives up on
        // it and returns.
        auto st = std::make_shared<State>();
        const int field = r.field, unit = r.unit;
        Thread t([st, s, field, unit] {
            st->answer = s->Value(field, unit, 0);
            st->end = NowMs();
            // Set last: whoever sees it true can rely on answer and end being complete.
            st->returned = true;
        });
        if (c.Await(t, 1000)) continue;  // done within a second: nothing to stop
        // Taken before the stop call, so the time reported includes the stop call itself.
        const double stopped = NowMs();
        std::u16string wname = sys::ToUtf16(c.request.testFile);
        std::string aname = PluginAnsiName(c.request.testFile);
        auto fw = ex.StopGetValueW;
        auto fa = ex.StopGetValue;
        std::wstring fault;
        const bool ok = wide ? c.s.Call(stopName, field, unit, [&] { fw(wname.data()); }, &fault)
                             : c.s.Call(stopName, field, unit, [&] { fa(aname.data()); }, &fault);
        // An exception in the stop function does not end the rule, because the background call is
        // still running and has to be waited for.
        if (!ok) c.At(c.Fail(L"exception: " + fault), stopName, field, unit);
        const std::wstring where = Where(c, field, unit);
        if (!c.Await(t, c.TimeoutMs())) {
            AtValue(c, c.Fail(where + L": the background call still runs " + c.Timeout() + L" after " + stopName),
                    field, unit);
            c.Replace();
            return;
        }
        // The thread is over but never reached the last line of its lambda, so answer and end must
        // not be used.
        if (!st->returned) {
            AtValue(c, c.Fail(where + L": the background call's thread ended inside the plugin"), field, unit);
            return;
        }
        wchar_t took[32];
        // Both times are in milliseconds: a difference of 250 shows as 0.25 s and is noted, 1500
        // shows as 1.50 s and warns.
        swprintf(took, 32, L"%.2f s", (st->end - stopped) / 1000.0);
        const std::wstring text = where + L": the background call returned " + took + L" after " + stopName +
                                  L" with " + st->answer.Shown();
        if (st->end - stopped > 1000)
            AtValue(c, c.Warn(text + L"; a stop should end it within a second"), field, unit, &st->answer);
        else
            AtValue(c, c.Note(text), field, unit, &st->answer);
        // One call that really had to be stopped is enough; the remaining delayed fields are not
        // tried.
        return;
    }
    c.NotApplicable(L"no delayed call still runs after a second");
}

void RulePassthrough(Context& c) {
    if (!c.s.ex.GetSupportedFieldFlags) {
        c.NotApplicable(L"exports no ContentGetSupportedFieldFlags");
        return;
    }
    detect::FileFacts facts;
    ReadFileFacts(c.request.testFile, facts);
    const double size = static_cast<double>(facts.size);
    bool any = false;
    for (const FieldInfo& f : c.Fields()) {
        // The substitution kind is a value within the mask, not a single bit, so it is masked out
        // and compared as a whole.
        if (!f.flagsKnown || (f.flags & contflags_substmask) != contflags_passthrough_size_float) continue;
        any = true;
        for (int j = 0; j < static_cast<int>(f.unitNames.size()); ++j) {
            // The size goes in by pointer as a double, the type that ft_numeric_floating stands
            // for, and each unit of the field is asked with the same size.
            const Answer a = c.s.Value(f.index, j, CONTENT_PASSTHROUGH, Api::Preferred, nullptr, &size);
            const std::wstring where = Where(c, f.index, j) + L" given the size " + FormatFloat(size);
            if (a.faulted)
                AtValue(c, c.Fail(where + L": exception: " + a.fault), f.index, j);
            else if (a.result != ft_numeric_floating)
                AtValue(c, c.Warn(where + L" answers " + a.Shown() + L" instead of ft_numeric_floating"), f.index, j,
                        &a);
            else
                AtValue(c, c.Note(where + L": " + a.text), f.index, j, &a);
        }
    }
    if (!any) c.NotApplicable(L"no field is flagged contflags_passthrough_size_float");
}

namespace {

// For a result that is neither full-text type, terminated stays false and the text empty, so
// callers check the result first.
struct Block {
    Answer answer;
    bool terminated = false;
    size_t length = 0;  // bytes for ft_fulltext, UTF-16 units for ft_fulltextw
    std::wstring text;
};

// One block of a full text; the buffer is filled with 0xCC first, so that a missing
// terminator shows.
Block ReadBlock(Context& c, int field, int offset) {
    Block b;
    b.answer = c.s.Value(field, offset, 0, Api::Preferred, nullptr, nullptr, 0xCC);
    const unsigned char* p = b.answer.raw.data();
    if (b.answer.faulted) return b;
    if (b.answer.result == ft_fulltext) {
        const void* nul = std::memchr(p, 0, PluginBufferSize);
        b.terminated = nul != nullptr;
        // Without a terminator the length is the whole buffer, which keeps the conversion below
        // from reading past its end.
        b.length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : PluginBufferSize;
        b.text = AnsiToWide(reinterpret_cast<const char*>(p), b.length);
    } else if (b.answer.result == ft_fulltextw) {
        const size_t units = PluginBufferSize / 2;
        std::u16string text;
        for (b.length = 0; b.length < units; ++b.length) {
            char16_t ch;
            // Copied bytewise, since the raw buffer is an array of bytes and not of char16_t.
            std::memcpy(&ch, p + b.length * 2, 2);
            if (!ch) break;
            text += ch;
        }
        b.text = sys::FromUtf16(text);
        b.terminated = b.length < units;
    }
    return b;
}

// Ends the reading of a plugin that never answers ft_fieldempty.
constexpr int MaxBlocks = 4096;

}  // namespace

void RuleFulltext(Context& c) {
    bool any = false;
    for (const FieldInfo& f : c.Fields()) {
        if (!f.IsFullText()) continue;
        any = true;
        const std::wstring where = L"field " + FieldLabel(f);
        // For full texts the unit parameter carries the offset, so findings record the offset in
        // its place.
        auto at = [&](Finding& x, int offset, const Answer* a = nullptr) -> Finding& {
            return AtValue(c, x, f.index, offset, a);
        };
        // The whole text as a search reads it: ft_fulltext blocks at offsets maxlen-1 apart,
        // ft_fulltextw blocks at the count of characters read so far.
        int offset = 0, blocks = 0, shortAt = -1;
        size_t total = 0;
        bool ended = false, broken = false;
        std::wstring first;
        for (;;) {
            const Block b = ReadBlock(c, f.index, offset);
            const std::wstring at_ = where + L" at offset " + std::to_wstring(offset);
            if (b.answer.faulted) {
                at(c.Fail(at_ + L": exception: " + b.answer.fault), offset);
                broken = true;
                break;
            }
            if (b.answer.result == ft_fieldempty) {
                ended = true;
                break;
            }
            if (b.answer.result != ft_fulltext && b.answer.result != ft_fulltextw) {
                at(c.Fail(at_ + L" answers " + b.answer.Shown() + L"; a full text ends with ft_fieldempty"), offset,
                   &b.answer);
                broken = true;
                break;
            }
            // Checked before the length is used, because without a terminator it says nothing
            // about where the text ends.
            if (!b.terminated) {
                at(c.Fail(at_ + L": the block has no terminating 0 within maxlen (" +
                          std::to_wstring(PluginBufferSize) + L" bytes)"),
                   offset, &b.answer);
                broken = true;
                break;
            }
            if (blocks == 0) first = b.text;
            if (b.answer.result == ft_fulltext) {
                if (shortAt >= 0 && b.length > 0) {
                    at(c.Warn(where + L": the block at offset " + std::to_wstring(shortAt) +
                              L" holds fewer than maxlen-1 bytes, yet more text follows: the host reads on at "
                              L"maxlen-1 past each offset, so text is skipped"),
                       shortAt);
                    shortAt = -2;
                }
                // Comes after the check above, so a block is never held against itself. Example: a
                // block at offset 0 with 10 bytes sets shortAt to 0, and a filled block at
                // maxlen-1 then triggers the warning.
                if (shortAt == -1 && b.length < PluginBufferSize - 1) shortAt = offset;
                // ANSI offsets advance by a fixed step however short the block was; wide offsets
                // advance by what was really read, so 100 units at offset 0 lead to offset 100.
                offset += PluginBufferSize - 1;
            } else {
                // An empty wide block would leave the offset where it is, and the same read would
                // repeat until MaxBlocks.
                if (b.length == 0) {
                    at(c.Fail(at_ + L": an empty block instead of ft_fieldempty at the end"), offset, &b.answer);
                    broken = true;
                    break;
                }
                offset += static_cast<int>(b.length);
            }
            total += b.length;
            if (++blocks >= MaxBlocks) {
                at(c.Fail(where + L": no ft_fieldempty after " + std::to_wstring(blocks) + L" blocks"), offset);
                broken = true;
                break;
            }
        }
        if (broken) continue;
        c.Note(where + L": " + std::to_wstring(blocks) + L" blocks, " + std::to_wstring(total) +
               L" characters, then ft_fieldempty");
        // A text that was empty from the start has no first block to compare the later reads with.
        if (!ended || blocks == 0) continue;
        // After ft_fieldempty the host makes no release call; a new search starts at 0.
        const Block again = ReadBlock(c, f.index, 0);
        if (again.answer.faulted || again.text != first) {
            at(c.Fail(where + L": read again from offset 0 after ft_fieldempty (the host sends no release call "
                              L"then) it answers " +
                      (again.answer.faulted ? L"exception: " + again.answer.fault : Quote(again.text.substr(0, 40))) +
                      L" instead of the first block"),
               0, &again.answer);
            continue;
        }
        // A search that found its match stops there and releases the text with unit -1.
        const Answer release = c.s.Value(f.index, -1, 0);
        if (release.faulted) {
            at(c.Fail(where + L": the release call (unit -1) after a search that stopped midway: exception: " +
                      release.fault),
               -1);
            continue;
        }
        // A wrong answer to the release only warns, and the read below still checks whether the
        // text starts afresh.
        if (release.result != ft_fieldempty)
            at(c.Warn(where + L": the release call (unit -1) answers " + release.Shown() +
                      L"; the documentation asks for ft_fieldempty"),
               -1, &release);
        const Block after = ReadBlock(c, f.index, 0);
        if (after.answer.faulted || after.text != first)
            at(c.Fail(where + L": read from offset 0 after the release call it answers " +
                      (after.answer.faulted ? L"exception: " + after.answer.fault : Quote(after.text.substr(0, 40))) +
                      L" instead of the first block"),
               0, &after.answer);
    }
    if (!any) c.NotApplicable(L"no full-text field");
}

void RuleWide(Context& c) {
    if (!c.s.ex.GetValue || !c.s.ex.GetValueW) {
        c.NotApplicable(L"exports only one of ContentGetValue and ContentGetValueW");
        return;
    }
    const std::wstring& name = c.request.testFile;
    // The name must survive the way to ANSI and back unchanged; otherwise the two functions would
    // be asked about different names and their answers could not be compared.
    if (AnsiToWide(WideToAnsi(name).c_str(), WideToAnsi(name).size()) != name) {
        c.NotApplicable(L"the ANSI code page cannot hold the test file's name");
        return;
    }
    // The two string types count as one kind, since a plugin may answer ft_string through one
    // function and ft_stringw through the other; the texts are compared separately.
    auto kind = [](int r) { return r == ft_stringw ? ft_string : r; };
    int differ = 0, same = 0;
    for (const Context::Row& r : c.Plain()) {
        const Answer a = c.s.Value(r.field, r.unit, 0, Api::Ansi);
        const Answer& w = r.answer;
        const std::wstring where = Where(c, r.field, r.unit);
        // An exception through the ANSI function alone is reported each time and stays out of the
        // count of differences, which is limited to ten detailed findings.
        if (a.faulted && !w.faulted) {
            AtValue(c, c.Fail(where + L": exception: " + a.fault), r.field, r.unit, nullptr, Api::Ansi);
        } else if (a.faulted != w.faulted || (!a.faulted && (kind(a.result) != kind(w.result) || a.text != w.text))) {
            if (++differ <= 10)
                AtValue(c, c.Fail(where + L": ContentGetValue answers " + a.Shown() + L", ContentGetValueW " + w.Shown()),
                        r.field, r.unit, &a, Api::Ansi);
        } else {
            ++same;
        }
    }
    if (differ > 10) c.Fail(std::to_wstring(differ) + L" values differ in all");
    if (!differ) c.Note(std::to_wstring(same) + L" values alike through both functions");
}

void RuleState(Context& c) {
    const PluginExports& ex = c.s.ex;
    if (!ex.SendStateInformation && !ex.SendStateInformationW) {
        c.NotApplicable(L"exports neither ContentSendStateInformation nor ContentSendStateInformationW");
        return;
    }
    // Asks in the order of Plain, so that index i means the same field and unit in before, in
    // after and in rows.
    auto values = [&] {
        std::vector<Answer> out;
        for (const Context::Row& r : c.Plain()) out.push_back(c.s.Value(r.field, r.unit, 0));
        return out;
    };
    // Asked afresh instead of taken from Plain, so that the comparison spans just the state calls.
    const std::vector<Answer> before = values();
    // The wide function is used whenever it is exported, whichever value function the session
    // prefers.
    const bool wide = ex.SendStateInformationW != nullptr;
    const wchar_t* call = wide ? L"ContentSendStateInformationW" : L"ContentSendStateInformation";
    const std::wstring path = FolderOf(c.request.testFile);
    std::u16string wpath = sys::ToUtf16(path);
    std::string apath = WideToAnsi(path);
    auto fw = ex.SendStateInformationW;
    auto fa = ex.SendStateInformation;
    // Both states are sent before the values are asked again, so a difference cannot be traced to
    // one of them alone.
    for (const int state : {contst_refreshpressed, contst_readnewdir}) {
        std::wstring fault;
        const bool ok = wide ? c.s.Call(call, -1, state, [&] { fw(state, wpath.data()); }, &fault)
                             : c.s.Call(call, -1, state, [&] { fa(state, apath.data()); }, &fault);
        if (!ok) {
            c.At(c.Fail(std::wstring(state == contst_refreshpressed ? L"contst_refreshpressed" : L"contst_readnewdir") +
                        L" with " + Quote(path) + L": exception: " + fault),
                 call);
            // After an exception the values are not compared; the exception is the finding.
            return;
        }
    }
    const std::vector<Answer> after = values();
    const std::vector<Context::Row>& rows = c.Plain();
    int differ = 0;
    // The right side of the && runs only for a changed value, so differ counts all changes while
    // just the first ten are reported one by one. With 12 changes there are ten findings and then
    // the total.
    for (size_t i = 0; i < rows.size() && i < after.size(); ++i)
        if (!before[i].Same(after[i]) && ++differ <= 10)
            AtValue(c, c.Fail(Where(c, rows[i].field, rows[i].unit) + L": " + before[i].Shown() +
                              L" before contst_refreshpressed and contst_readnewdir, " + after[i].Shown() + L" after"),
                    rows[i].field, rows[i].unit, &after[i]);
    if (differ > 10) c.Fail(std::to_wstring(differ) + L" values changed in all");
    if (!differ)
        c.Note(L"contst_refreshpressed, then contst_readnewdir with " + Quote(path) + L": the same " +
               std::to_wstring(rows.size()) + L" values afterwards");
}

}  // namespace check
