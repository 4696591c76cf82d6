// Field evaluation: load one content plugin, enumerate its fields, ask every value on one
// test file, format it by its type, and free the plugin again. The plugin object
// (plugin/ContentPlugin.h) holds what the evaluation needs: its field table, the workaround
// flag and whom it tells of its calls.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/ContentPlugin.h"
#include "sys/Guard.h"
#include "sys/Library.h"

// What the evaluation knows of a row beyond its texts.
struct RowInfo {
    int field = 0;        // field index
    int unit = 0;         // unit index (0 for a full-text field)
    int result = 0;       // raw result of the value call; of the last piece for a full text
    bool called = false;  // false when no value call was made (a full text not read)
    int declared = 0;     // the field's type as enumerated
    bool unterminated = false;  // a string answer without its terminating 0 within the buffer
    int64_t ticks = 0;    // sys::Ticks inside the plugin for this row
};

// Where the rows go: the main window's list view, the console, the tests.
class TargetList {
  public:
    virtual ~TargetList() = default;
    virtual void Clear() = 0;
    // subItems: unit, type name, value, full-text field index (empty for other fields).
    virtual void AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) = 0;
    // Lists that keep the row's details override this one.
    virtual void AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                               const RowInfo&) {
        AppendRow(caption, subItems);
    }
};

struct FieldRow {
    std::wstring caption;
    std::array<std::wstring, 4> subItems;
    const std::wstring& unit() const { return subItems[0]; }
    const std::wstring& type() const { return subItems[1]; }
    const std::wstring& value() const { return subItems[2]; }
    const std::wstring& fullTextIndex() const { return subItems[3]; }
};

class MemoryList : public TargetList {
  public:
    void Clear() override { rows.clear(); }
    void AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) override {
        rows.push_back({caption, subItems});
    }
    std::vector<FieldRow> rows;
};

// What became of one evaluation, for callers that need more than the rows.
struct EvalStatus {
    // FieldTableChanged: the plugin enumerated other fields than the table it was to match
    // (EvalSteps::fieldTable); no value was asked for.
    enum Outcome { Evaluated, NotLoaded, MissingExport, SetupException, FieldTableChanged } outcome = Evaluated;
    unsigned long loadError = 0;  // the system's error code of the failed load (sys::LoadError)
    std::wstring loadMessage;     // and its text where the system says more than the code (Unix)
    std::wstring missingExport;   // the required export that was not found
    int exceptions = 0;           // plugin exceptions reported
    int64_t pluginTicks = 0;      // sys::Ticks spent inside plugin calls
    int64_t pauseTicks = 0;       // the pause before the library is freed
    bool usedValueW = false;      // the plugin's value function is ContentGetValueW
    GuardFault lastFault;         // the latest plugin exception reported: code, where, what
    uint64_t fieldTable = 0;      // ContentPlugin::FieldTableDigest of the enumeration, once it is done
};

// An evaluation that picks up where an earlier one ended: the plugin is set up and its fields
// enumerated as always, then every row up to (afterField, afterUnit) is skipped without a call.
// The rows are told as they begin, so that a caller knows which one a fault ended.
struct EvalSteps {
    // Over many files: the files before this one are skipped, and the rows up to (afterField,
    // afterUnit) are skipped in this one.
    size_t firstFile = 0;
    int afterField = -1, afterUnit = -1;  // -1: no row is skipped
    uint64_t fieldTable = 0;              // the digest the enumeration must give; 0: any
    std::function<void(uint64_t digest, int count)> enumerated;
    // Before the first plugin call of each row; (-1, -1) once the file's last row is done.
    std::function<void(int field, int unit)> row;
    // Over many files: before a file's first row, and after its last (its index in the list).
    std::function<void(size_t file)> fileBegins, fileEnds;
};

// One evaluation of the plugin at PluginPath by `plugin`, an object not loaded yet: its
// observers are told of every call, and its field table is the evaluation's, there to be read
// after the end. Returns the chosen field's value in the one-value mode (TargetList null).
std::wstring GetPluginFields(ContentPlugin& plugin, const std::wstring& PluginPath, const std::wstring& TestFileName,
                             const std::wstring& IniPath, TargetList* TargetList, bool ReadFullText,
                             int FieldFilter, int FloatMode, EvalStatus* status = nullptr,
                             const EvalSteps* steps = nullptr);

// The same over many files on one load, as the host's file list asks them: loaded, set up and
// enumerated once, then every file's rows in turn (told as steps->fileBegins and fileEnds),
// and one closing call, pause and freeing at the end.
void GetPluginFieldsOfFiles(ContentPlugin& plugin, const std::wstring& PluginPath,
                            const std::vector<std::wstring>& files, const std::wstring& IniPath,
                            TargetList* TargetList, bool ReadFullText, int FieldFilter, int FloatMode,
                            EvalStatus* status = nullptr, const EvalSteps* steps = nullptr);
// Why a library could not be loaded, as the console says it: the system's text for the
// code, the path in it where the text has a place for it (see SystemMessage).
std::wstring LoadErrorText(unsigned long code, const std::wstring& message, const std::wstring& path);

// The test file's name as an ANSI-only plugin gets it: the ANSI form when the encoding holds
// it exactly, else the short (8.3) form where the file system has one (Windows), else the
// lossy form.
std::string PluginAnsiName(const std::wstring& file);

// The name of a type or result code (-4..12), "?" for any other.
std::wstring FieldTypeName(int code);

// The text of a value buffer as a value call with this result left it.
std::wstring FormatFieldValue(int result, const unsigned char* buffer, bool wideText, int FloatMode);
// General format, at most 15 significant digits, the user's decimal separator.
std::wstring FormatFloat(double value);
