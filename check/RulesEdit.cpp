// The rules on what the host asks beyond showing values: "Change attributes" (on a copy),
// "Synchronize dirs" (on copies) and the search through ContentFindValue.
#include <atomic>
#include <cstring>

#include "check/Platform.h"
#include "check/Rules.h"
#include "base/SProc.h"
#include "plugin/PluginBuffers.h"
#include "plugin/wdxProc.h"
#include "sys/Files.h"
#include "sys/Text.h"

namespace check {

namespace {

template <class T>
T Read(const std::vector<unsigned char>& raw) {
    T v{};
    std::memcpy(&v, raw.data(), sizeof v);
    return v;
}
template <class T>
std::vector<unsigned char> Bytes(const T& v) {
    std::vector<unsigned char> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}
std::vector<unsigned char> AnsiBytes(const std::wstring& s) {
    const std::string a = WideToAnsi(s);
    return std::vector<unsigned char>(a.c_str(), a.c_str() + a.size() + 1);
}
std::vector<unsigned char> WideBytes(const std::wstring& s) {
    const std::u16string u = sys::ToUtf16(s);
    std::vector<unsigned char> out((u.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(out.data(), u.data(), u.size() * sizeof(char16_t));
    return out;
}

// The current value and a changed one, as ContentSetValue takes them for `type`; false for a
// type it cannot set.
bool SetValues(const FieldInfo& f, const Answer& now, bool wide, std::vector<unsigned char>& same,
               std::vector<unsigned char>& changed) {
    const std::vector<unsigned char>& raw = now.raw;
    auto text = [&](const std::wstring& s) { return wide ? WideBytes(s) : AnsiBytes(s); };
    switch (f.type) {
        case ft_numeric_32:
        case ft_boolean: {
            const int32_t v = Read<int32_t>(raw);
            same = Bytes(v);
            changed = Bytes(static_cast<int32_t>(f.type == ft_boolean ? !v : v + 1));
            return now.result == f.type;
        }
        case ft_numeric_64: {
            const int64_t v = Read<int64_t>(raw);
            same = Bytes(v);
            changed = Bytes(v + 1);
            return now.result == f.type;
        }
        case ft_numeric_floating: {
            const double v = Read<double>(raw);
            same = Bytes(v);
            changed = Bytes(v + 1.5);
            return now.result == f.type;
        }
        case ft_date:
        case ft_time: {
            uint16_t v[3];
            std::memcpy(v, raw.data(), sizeof v);
            same = Bytes(v);
            v[2] = static_cast<uint16_t>(v[2] > 1 ? v[2] - 1 : v[2] + 1);  // the day, or the second
            changed = Bytes(v);
            return now.result == f.type;
        }
        case ft_datetime: {
            const uint64_t v = Read<uint64_t>(raw);
            same = Bytes(v);
            changed = Bytes(v + 864000000000ULL);  // a day later
            return now.result == f.type;
        }
        case ft_multiplechoice: {  // always ANSI; another of its choices
            std::wstring rest = f.units, other;
            while (!rest.empty() && other.empty()) {
                std::wstring choice = CutToken(rest);
                if (choice != now.text) other = choice;
            }
            same = AnsiBytes(now.text);
            changed = AnsiBytes(other);
            return now.result == f.type && !other.empty();
        }
        case ft_string:
        case ft_stringw:
            same = text(now.text);
            changed = text(now.text + L"x");
            return now.result == ft_string || now.result == ft_stringw;
        default:
            return false;
    }
}

// What was set for one field.
struct Edit {
    const FieldInfo* field;
    Answer before;
    std::vector<unsigned char> same, changed;
    int answer = 0;  // of the set call with the changed value
    bool faulted = false;
};

}  // namespace

void RuleSet(Context& c) {
    const PluginExports& ex = c.s.ex;
    if (!ex.SetValue && !ex.SetValueW) {
        c.NotApplicable(L"exports neither ContentSetValue nor ContentSetValueW");
        return;
    }
    if (!ex.GetSupportedFieldFlags) {
        c.NotApplicable(L"exports no ContentGetSupportedFieldFlags: no field is flagged contflags_edit");
        return;
    }
    std::vector<const FieldInfo*> editable;
    for (const FieldInfo& f : c.Fields())
        if (f.flagsKnown && (f.flags & contflags_edit) && !f.IsFullText()) editable.push_back(&f);
    if (editable.empty()) {
        c.NotApplicable(L"no field is flagged contflags_edit");
        return;
    }
    // A copy of the test file alone in a folder of its own: whatever else changes is a fault.
    const std::wstring folder = c.request.workFolder + L"set" + sys::PathSeparator();
    const std::wstring copy = folder + FileNameOf(c.request.testFile);
    const FileState original = ReadFileState(c.request.testFile);
    if (c.request.workFolder.empty() || !(MakeFolder(folder) && CopyFileTo(c.request.testFile, copy))) {
        c.Warn(L"the test file could not be copied to " + Quote(copy) + L": nothing was set");
        return;
    }
    const bool wide = ex.SetValueW != nullptr;
    const wchar_t* call = wide ? L"ContentSetValueW" : L"ContentSetValue";
    std::vector<Edit> edits;
    for (const FieldInfo* f : editable) {
        Edit e{f, c.s.Value(f->index, 0, 0, Api::Preferred, &copy), {}, {}};
        if (e.before.faulted) {
            c.At(c.Fail(L"field " + FieldLabel(*f) + L" on the copy: exception: " + e.before.fault),
                 wide ? L"ContentGetValueW" : L"ContentGetValue", f->index, 0);
            continue;
        }
        if (!SetValues(*f, e.before, wide && f->type != ft_multiplechoice, e.same, e.changed)) {
            c.Note(L"field " + FieldLabel(*f) + L" (" + FieldTypeName(f->type) + L") now answers " +
                   e.before.Shown() + L": not set");
            continue;
        }
        edits.push_back(std::move(e));
    }
    std::u16string wname = sys::ToUtf16(copy);
    std::string aname = PluginAnsiName(copy);
    auto fw = ex.SetValueW;
    auto fa = ex.SetValue;
    // One pass as "Change attributes" makes it: each field of the file, the first and the
    // last flagged, then the closing call without a file name.
    auto pass = [&](bool changed) {
        for (size_t k = 0; k < edits.size(); ++k) {
            Edit& e = edits[k];
            const int flags = (k == 0 ? setflags_first_attribute : 0) |
                              (k + 1 == edits.size() ? setflags_last_attribute : 0);
            std::vector<unsigned char> value = changed ? e.changed : e.same;
            const int index = e.field->index, type = e.field->type;
            int r = 0;
            std::wstring fault;
            void* p = value.data();
            const bool ok = wide ? c.s.Call(call, index, 0, [&] { r = fw(wname.data(), index, 0, type, p, flags); }, &fault)
                                 : c.s.Call(call, index, 0, [&] { r = fa(aname.data(), index, 0, type, p, flags); }, &fault);
            if (!ok) {
                c.At(c.Fail(L"field " + FieldLabel(*e.field) + L" set to " +
                            (changed ? std::wstring(L"a changed value") : L"its own value") + L": exception: " + fault),
                     call, index, 0);
                e.faulted = true;
            } else if (changed) {
                e.answer = r;
            } else if (r != ft_setsuccess) {
                c.Answered(c.At(c.Note(L"field " + FieldLabel(*e.field) + L" set to its own value answers " +
                                       FieldTypeName(r)),
                                call, index, 0),
                           r);
            }
        }
        std::wstring fault;
        const bool ok = wide ? c.s.Call(call, -1, 0, [&] { fw(nullptr, -1, 0, 0, nullptr, 0); }, &fault)
                             : c.s.Call(call, -1, 0, [&] { fa(nullptr, -1, 0, 0, nullptr, 0); }, &fault);
        if (!ok) c.At(c.Fail(L"the closing call (no file name, field -1): exception: " + fault), call, -1, 0);
    };
    if (!edits.empty()) {
        pass(false);
        pass(true);
    }
    for (const Edit& e : edits) {
        if (e.faulted) continue;
        const FieldInfo& f = *e.field;
        const Answer after = c.s.Value(f.index, 0, 0, Api::Preferred, &copy);
        const std::wstring what = L"field " + FieldLabel(f) + L": " + e.before.Shown();
        if (e.answer != ft_setsuccess)
            c.Answered(c.At(c.Note(what + L", set to a changed value, answers " + FieldTypeName(e.answer)), call,
                            f.index, 0),
                       e.answer);
        else if (after.faulted || after.Same(e.before))
            c.Answered(c.At(c.Fail(what + L", set to a changed value, answers ft_setsuccess, but reads back " +
                                   after.Shown()),
                            call, f.index, 0),
                       e.answer);
        else
            c.Answered(c.At(c.Note(what + L" set to a changed value, reads back " + after.Shown()), call, f.index, 0),
                       e.answer);
    }
    for (const std::wstring& name : ListFolder(folder))
        if (name != FileNameOf(copy)) c.Fail(L"a file appeared beside the copy: " + Quote(name));
    if (!(ReadFileState(c.request.testFile) == original)) c.Fail(L"the test file itself changed");
}

namespace {

// The progress callback is a plain function: its state is global, one compare at a time.
std::atomic<int> g_progressCalls{0};
std::atomic<bool> g_cancel{false};
int WDX_CALL Progress(int) {
    ++g_progressCalls;
    return g_cancel ? 1 : 0;
}

std::wstring CompareAnswer(int r) {
    switch (r) {
        case CompareDifferent:
            return L"0 (different)";
        case CompareEqual:
            return L"1 (equal)";
        case CompareEqualText:
            return L"2 (equal, TXT)";
        case CompareOpenError:
            return L"-1 (could not open)";
        case CompareAborted:
            return L"-2 (aborted)";
        case CompareNotApplicable:
            return L"-3 (cannot compare these)";
        default:
            return std::to_wstring(r) + (r >= CompareFirstIcon ? L" (equal, with an icon)" : L" (undocumented)");
    }
}
bool SaysEqual(int r) { return r == CompareEqual || r == CompareEqualText || r >= CompareFirstIcon; }

}  // namespace

void RuleCompare(Context& c) {
    const PluginExports& ex = c.s.ex;
    if (!ex.CompareFiles && !ex.CompareFilesW) {
        c.NotApplicable(L"exports neither ContentCompareFiles nor ContentCompareFilesW");
        return;
    }
    const std::vector<FieldInfo>& functions = c.CompareFields();
    if (functions.empty()) {
        c.NotApplicable(L"no compare function (ft_comparecontent) from index 10000");
        return;
    }
    // "Synchronize dirs" compares files of one name in two folders: a byte copy in one, a
    // copy with one byte changed in another.
    const std::wstring name = FileNameOf(c.request.testFile);
    const std::wstring sep(1, sys::PathSeparator());
    const std::wstring base = c.request.workFolder + L"compare" + sep;
    const std::wstring left = base + L"left" + sep + name;
    const std::wstring right = base + L"right" + sep + name;
    const std::wstring other = base + L"other" + sep + name;
    FileState bytes = ReadFileState(c.request.testFile);
    std::string changed = bytes.bytes;
    if (changed.empty())
        changed.assign(1, 'x');
    else
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
    if (c.request.workFolder.empty() || !MakeFolder(FolderOf(left)) || !MakeFolder(FolderOf(right)) ||
        !MakeFolder(FolderOf(other)) || !CopyFileTo(c.request.testFile, left) ||
        !CopyFileTo(c.request.testFile, right) || !WriteWholeFile(other, changed)) {
        c.Warn(L"the test file could not be copied to " + Quote(FolderOf(left)) + L": nothing was compared");
        return;
    }
    const bool wide = ex.CompareFilesW != nullptr;
    const wchar_t* call = wide ? L"ContentCompareFilesW" : L"ContentCompareFiles";
    auto compare = [&](const FieldInfo& f, const std::wstring& a, const std::wstring& b, bool cancel, int& r) {
        const FileState sa = ReadFileState(a), sb = ReadFileState(b);
        TFileDetails d{};
        d.fileSize1 = sa.size;
        d.fileSize2 = sb.size;
        d.fileTime1 = {static_cast<uint32_t>(sa.writeTime), static_cast<uint32_t>(sa.writeTime >> 32)};
        d.fileTime2 = {static_cast<uint32_t>(sb.writeTime), static_cast<uint32_t>(sb.writeTime >> 32)};
        d.attr1 = sa.attributes;
        d.attr2 = sb.attributes;
        std::u16string wa = sys::ToUtf16(a), wb = sys::ToUtf16(b);
        std::string aa = PluginAnsiName(a), ab = PluginAnsiName(b);
        g_progressCalls = 0;
        g_cancel = cancel;
        auto fw = ex.CompareFilesW;
        auto fa = ex.CompareFiles;
        const int index = f.index;
        std::wstring fault;
        r = 0;
        const bool ok =
            wide ? c.s.Call(call, index, 0, [&] { r = fw(Progress, index, wa.data(), wb.data(), &d); }, &fault)
                 : c.s.Call(call, index, 0, [&] { r = fa(Progress, index, aa.data(), ab.data(), &d); }, &fault);
        if (!ok) c.At(c.Fail(L"compare function " + FieldLabel(f) + L": exception: " + fault), call, index);
        return ok;
    };
    for (const FieldInfo& f : functions) {
        const std::wstring who = L"compare function " + FieldLabel(f);
        int r = 0;
        if (!compare(f, left, right, false, r)) continue;
        const int calls = g_progressCalls;
        if (r == CompareDifferent)
            c.Answered(c.At(c.Fail(who + L": a file and its byte copy answer 0 (different); where it cannot compare "
                                         L"two files it answers -3"),
                            call, f.index),
                       r);
        else
            c.Answered(c.At(c.Note(who + L": a file and its byte copy: " + CompareAnswer(r)), call, f.index), r);
        if (!compare(f, left, other, false, r)) continue;
        if (SaysEqual(r))
            c.Answered(c.At(c.Warn(who + L": files that differ in byte " + std::to_wstring(bytes.bytes.size() / 2) +
                                   L" answer " + CompareAnswer(r)),
                            call, f.index),
                       r);
        else
            c.Answered(c.At(c.Note(who + L": a file with one byte changed: " + CompareAnswer(r)), call, f.index), r);
        c.Note(who + L": the progress callback was called " + std::to_wstring(calls) + L" times");
        if (!compare(f, left, right, true, r)) continue;
        if (g_progressCalls == 0)
            c.Note(who + L" never called the progress callback: cancelling could not be tried");
        else if (r != CompareAborted)
            c.Answered(c.At(c.Fail(who + L": the progress callback answered cancel, yet the compare answers " +
                                   CompareAnswer(r) + L" instead of -2"),
                            call, f.index),
                       r);
        else
            c.Answered(c.At(c.Note(who + L": cancelled through the callback, it answers -2"), call, f.index), r);
    }
}

namespace {

// The default operators per type, as the search offers them without ContentGetSupportedOperators.
std::vector<std::wstring> DefaultOperators(int type) {
    switch (type) {
        case ft_numeric_32:
        case ft_numeric_64:
        case ft_numeric_floating:
        case ft_datetime:
        case ft_date:
        case ft_time:
            return {L">", L"<", L">=", L"<=", L"=", L"!="};
        case ft_boolean:
            return {L"="};
        case ft_multiplechoice:
            return {L"=", L"!="};
        case ft_string:
        case ft_stringw:
            return {L"contains", L"!contains", L"cont.(case)", L"!cont.(case)", L"=", L"!=",
                    L"=(case)",  L"!=(case)",  L"regex",       L"!regex"};
        case ft_fulltext:
        case ft_fulltextw:
            return {L"contains", L"!contains", L"cont.(case)", L"!cont.(case)", L"regex", L"!regex"};
        default:
            return {};
    }
}

std::vector<std::wstring> Words(const std::wstring& s, bool& emptyWord) {
    std::vector<std::wstring> out;
    emptyWord = false;
    size_t start = 0;
    for (;;) {
        const size_t space = s.find(L' ', start);
        const std::wstring w = s.substr(start, space - start);
        if (w.empty() && space != std::wstring::npos) emptyWord = true;
        if (!w.empty()) out.push_back(w);
        if (space == std::wstring::npos) break;
        start = space + 1;
    }
    return out;
}

}  // namespace

void RuleFind(Context& c) {
    const PluginExports& ex = c.s.ex;
    if (!ex.FindValue && !ex.FindValueW) {
        c.NotApplicable(L"exports neither ContentFindValue nor ContentFindValueW");
        return;
    }
    if (!ex.GetSupportedFieldFlags) {
        c.NotApplicable(L"exports no ContentGetSupportedFieldFlags: no field is flagged contflags_fieldsearch");
        return;
    }
    const bool wide = ex.FindValueW != nullptr;
    const wchar_t* call = wide ? L"ContentFindValueW" : L"ContentFindValue";
    bool any = false;
    for (const FieldInfo& f : c.Fields()) {
        if (!f.flagsKnown || !(f.flags & contflags_fieldsearch)) continue;
        any = true;
        const std::wstring who = L"field " + FieldLabel(f);
        // Its own value: the plain answer, or a piece of a full text's first block.
        Answer own;
        if (f.IsFullText()) {
            own = c.s.Value(f.index, 0, 0);
            c.s.Value(f.index, -1, 0);  // a search that stops there
            if (!own.faulted && (own.result == ft_fulltext || own.result == ft_fulltextw))
                own.text = FormatFieldValue(own.result == ft_fulltextw ? ft_stringw : ft_string, own.raw.data(),
                                            own.result == ft_fulltextw, 0);
        } else if (const Answer* plain = c.PlainAnswer(f.index, 0)) {
            own = *plain;
        }
        if (own.faulted || own.result <= 0) {
            c.Note(who + L" answers " + own.Shown() + L": no value to search for");
            continue;
        }
        int type = own.result;
        std::vector<std::wstring> ops = DefaultOperators(type);
        if (auto fn = ex.GetSupportedOperators) {
            char* buf = reinterpret_cast<char*>(Session::Buffers().Zeroed(PluginBuffers::Value));
            int n = 0;
            const int index = f.index;
            std::wstring fault;
            if (!c.s.Call(L"ContentGetSupportedOperators", index, 0, [&] { n = fn(index, buf, PluginBufferSize); },
                          &fault)) {
                c.At(c.Fail(who + L": exception: " + fault), L"ContentGetSupportedOperators", index);
                continue;
            }
            const std::wstring text = AnsiToWide(buf, PluginBufferSize);
            bool emptyWord = false;
            const std::vector<std::wstring> words = Words(text, emptyWord);
            auto at = [&](Finding& x) -> Finding& {
                return c.Answered(c.At(x, L"ContentGetSupportedOperators", index), n);
            };
            if (n > 0) {
                if (emptyWord)
                    at(c.Fail(who + L": the operators " + Quote(text) + L" hold an empty one (two spaces in a row)"));
                if (static_cast<int>(words.size()) != n)
                    at(c.Fail(who + L": answers " + std::to_wstring(n) + L" operators, but " + Quote(text) +
                              L" holds " + std::to_wstring(words.size()) +
                              L" words: operators are separated by spaces and hold none"));
                ops = words;
            } else if (n < 0) {
                at(c.Fail(who + L" answers " + std::to_wstring(n) + L"; the count of operators, or 0"));
            }
        }
        std::wstring wanted = f.IsFullText() ? L"contains" : L"=";
        std::wstring search = own.text;
        if (f.IsFullText()) {
            const size_t space = search.find_first_of(L" \t\r\n");
            search = search.substr(0, std::min<size_t>(space, 20));
        }
        int op = -1;
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i] == wanted) op = static_cast<int>(i);
        if (op < 0) {
            c.Note(who + L": its operators have no " + Quote(wanted) + L": not searched");
            continue;
        }
        // The value as the documentation lays it out for the type.
        std::string ansi = WideToAnsi(search);
        std::u16string wsearch = sys::ToUtf16(search);
        char* ansiPtr = ansi.data();
        TFindText pair{ansi.data(), wsearch.data(), AnsiToWide(ansi.c_str(), ansi.size()) != search};
        std::vector<unsigned char> raw = own.raw;
        void* value = raw.data();
        if (type == ft_string)
            value = &ansiPtr;
        else if (type == ft_stringw || type == ft_fulltext || type == ft_fulltextw)
            value = &pair;
        else if (type == ft_multiplechoice)
            value = ansi.data();
        std::u16string wname = sys::ToUtf16(c.request.testFile);
        std::string aname = PluginAnsiName(c.request.testFile);
        auto fw = ex.FindValueW;
        auto fa = ex.FindValue;
        const int index = f.index;
        int r = 0;
        std::wstring fault;
        const bool ok =
            wide ? c.s.Call(call, index, 0, [&] { r = fw(wname.data(), index, 0, op, type, 0, value); }, &fault)
                 : c.s.Call(call, index, 0, [&] { r = fa(aname.data(), index, 0, op, type, 0, value); }, &fault);
        const std::wstring asked = who + L" searched with " + Quote(ops[static_cast<size_t>(op)]) + L" (operation " +
                                   std::to_wstring(op) + L") for " + Quote(search) + L" as " + FieldTypeName(type);
        if (!ok)
            c.At(c.Fail(asked + L": exception: " + fault), call, index, 0);
        else if (r != ft_found)
            c.Answered(c.At(c.Fail(asked + L" answers " + std::to_wstring(r) + L" instead of ft_found (" +
                                   std::to_wstring(ft_found) + L")"),
                            call, index, 0),
                       r);
        else
            c.Answered(c.At(c.Note(asked + L": found"), call, index, 0), r);
    }
    if (!any) c.NotApplicable(L"no field is flagged contflags_fieldsearch");
}

}  // namespace check
