// What changed between two evaluations' rows: the one comparison behind the console's
// --watch and --compare and the window's marks.
#pragma once
#include <string>
#include <vector>

#include "plugin/wdxProc.h"

// A row as an evaluation told it.
struct RowRecord {
    FieldRow row;
    RowInfo info;
};

enum class RowChange { Same, Changed, Added, Gone };

struct RowDiff {
    RowChange change = RowChange::Same;
    int now = -1;     // index into the new rows; -1 for a row gone
    int before = -1;  // index into the old rows; -1 for a row added
};

// The text mark of a change: "~", "+", "-", or "" for none.
const wchar_t* ChangeMark(RowChange change);

// The new rows in their order, each with its change against the old rows, and the old rows
// that went away, each placed after the new row that its predecessor became (at the top when
// none). A row is matched by its field's name (the n-th field of a name with the n-th field
// of that name) and its unit index; a matched row changed when its unit, type or value
// differ. Rows of the fields named in `ignore` are left out of the comparison: never
// Changed or Added, and never listed as Gone.
std::vector<RowDiff> DiffRows(const std::vector<RowRecord>& before, const std::vector<RowRecord>& now,
                              const std::vector<std::wstring>& ignore = {});

// How many entries are not Same.
size_t CountChanges(const std::vector<RowDiff>& diff);
