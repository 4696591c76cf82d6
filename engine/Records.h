// The records between a caller and its evaluation process, whatever the role: one
// enumeration of their kinds and one line codec. A record is one UTF-8 line: its kind's
// tag, then tab-separated fields with backslash, tab, CR and LF escaped. The request, the
// one line the caller writes through a pipe, is the same line without a tag; the records
// come back through the ring of engine/Ring.h.
#pragma once
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace engine {

using Fields = std::vector<std::wstring>;

// Every kind of record, with its fields. The engine takes its own kinds itself; a role's
// kinds go to that role's client.
enum class Kind : char {
    // The engine's, in every role.
    Hello = 'H',        // pid: the process runs
    Calling = 'C',      // call field unit fieldName: before every plugin call
    Waiting = 'W',      // ms: the role waits up to ms for a call it watches itself
    Exception = 'E',    // message: a plugin exception the guard caught
    Output = 'O',       // line: a line the plugin wrote (stdout, stderr, debug output)
    Crash = 'X',        // code address module offset otherThread subcode target: an exception
                        // (Unix: a signal) nothing caught
    PluginExit = 'Q',   // status function address module offset otherThread: the plugin ended
                        // the process (Unix: exit() and kin)
    ThreadEnded = 'T',  // exitCode: the evaluating thread ended without a trace
    Aborted = 'A',      // abort() was called
    Freed = 'L',        // pauseTicks: the library is freed
    Ends = 'Z',         // the process ends on its own, next
    // The field evaluation's.
    RowBegins = 'S',   // field unit: a row begins; alone: the rows are over (a fault inside a
                       // row is resumed after it)
    Enumerated = 'N',  // digest count: the field table is enumerated (FieldTableDigest)
    Row = 'R',         // field unit result called ticks caption unit type value fullTextIndex
                       // unterminated declared: a string answer without its 0 in the buffer,
                       // the field's type as enumerated
    Evaluated = 'F',   // outcome loadError missingExport exceptions pluginTicks usedValueW value
                       // loadMessage: its last record, before the unload pause
    FileBegins = 'b',  // file: over many files, the rows of this one (its index in the request) begin
    FileEnds = 'e',    // file exceptions pluginTicks privateBytes: its rows are over
    // The check's.
    RuleBegins = 'B',  // rule fatal: a fatal fault inside the rule counts as `fatal`
    Finding = 'G',     // level text call field fieldName unit hasResult result
    Verdict = 'V',     // rule result: after the rule's findings
    NewProcess = 'P',  // the rules after this one need a new process
    SetUp = 'U',       // outcome loadError missingExport loadMessage: its last record, how the
                       // plugin could be set up
    // The exports report's.
    Library = 'K',    // loaded loadError loadMessage, then name required present per export
    Detect = 'D',     // the detect string
    Field = 'I',      // index name type: a field enumerated
    Flags = 'M',      // index flags: ContentGetSupportedFieldFlags (index -1: of all fields)
    SortOrder = 'J',  // index order: ContentGetDefaultSortOrder
    Reported = 'Y',   // its last record: the report is whole
};

// Each kind once: its tag names it alone.
constexpr Kind AllKinds[] = {
    Kind::Hello,      Kind::Calling,     Kind::Waiting,   Kind::Exception,  Kind::Output,  Kind::Crash,
    Kind::PluginExit, Kind::ThreadEnded, Kind::Aborted,   Kind::Freed,      Kind::Ends,    Kind::RowBegins,
    Kind::Enumerated, Kind::Row,         Kind::Evaluated, Kind::FileBegins, Kind::FileEnds, Kind::RuleBegins, Kind::Finding, Kind::Verdict,
    Kind::NewProcess, Kind::SetUp,       Kind::Library,   Kind::Detect,     Kind::Field,   Kind::Flags,
    Kind::SortOrder,  Kind::Reported,
};
constexpr bool TagsDistinct() {
    for (size_t i = 0; i < std::size(AllKinds); ++i)
        for (size_t j = i + 1; j < std::size(AllKinds); ++j)
            if (AllKinds[i] == AllKinds[j]) return false;
    return true;
}
static_assert(TagsDistinct(), "two kinds of record share a tag");

// One line of fields without its line end, and back.
std::wstring EncodeFields(const Fields& fields);
Fields DecodeFields(const std::wstring& line);

// A record's line, UTF-8 with its line end.
std::string EncodeRecord(Kind kind, const Fields& fields);

// A record as it arrived: its kind and its fields after the tag.
class Record {
  public:
    // From a line without its end: the first field is the tag.
    explicit Record(const std::string& utf8Line);
    Kind kind() const { return kind_; }
    size_t size() const { return fields_.size(); }
    // The i-th field after the tag; empty, or 0, where the record has none.
    const std::wstring& text(size_t i) const;
    long long num(size_t i) const;
    unsigned long long hex(size_t i) const;

  private:
    Kind kind_;
    Fields fields_;
};

// Numbers as the records write them.
std::wstring Num(long long v);
std::wstring Hex(unsigned long long v, int width = 0);

}  // namespace engine
