// The field list's marks: after a re-evaluation of the same plugin on the same file, the rows
// whose value, type or unit changed, the rows that are new, and the rows that went away (kept
// in their place with their old value), against the run before (plugin/RowDiff), until another
// plugin or file is picked. It is fed the runs' rows and keys and knows nothing of the list
// view, which shows what Arrange gives.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "plugin/RowDiff.h"

class RowMarks {
  public:
    using Rows = std::vector<RowRecord>;

    // A run of the plugin on the file named by `key` begins: it is compared with the last run
    // of the same key that ended with rows; with nothing when the key differs from the last
    // run's (another plugin or file was picked).
    void Begin(const std::wstring& key);
    // The run ended with these rows (finished, or cut short by a fault); `usable` false for a
    // library that could not be loaded (a half-written build): the run before stays what the
    // next run is compared with, and this one shows no marks.
    void End(const Rows& rows, bool usable);
    // The next run of `key` is compared with `rows` instead (the plugin's other build, for
    // "Compare with the other build"), as though they were that key's last run.
    void CompareNextWith(const std::wstring& key, Rows rows);

    // What the list shows of `now`, the current run's rows so far, in order: each row with its
    // change, and once `complete`, the rows gone (from `before`) in their place.
    struct Layout {
        std::shared_ptr<const Rows> before;  // null: no marks
        std::vector<RowDiff> rows;
    };
    Layout Arrange(const Rows& now, bool complete) const;

    bool Marking() const { return before_ != nullptr; }

  private:
    std::wstring key_;               // of the current run
    std::wstring lastKey_;           // of the last run that ended with rows
    std::shared_ptr<const Rows> last_;    // its rows
    std::shared_ptr<const Rows> before_;  // what the current run is compared with
    bool shows_ = true;  // false after a run that could not load the library
};
