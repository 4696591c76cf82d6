#include "plugin/RowDiff.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// field name, the how-manieth field of that name, unit index
using RowKey = std::tuple<std::wstring, int, int>;

std::vector<RowKey> Keys(const std::vector<RowRecord>& rows) {
    std::vector<RowKey> keys;
    keys.reserve(rows.size());
    std::map<std::wstring, std::pair<int, int>> seen;  // name -> (last field index, count of fields)
    for (const RowRecord& r : rows) {
        auto [it, fresh] = seen.try_emplace(r.row.caption, r.info.field, 0);
        if (!fresh && it->second.first != r.info.field) {
            it->second.first = r.info.field;
            ++it->second.second;
        }
        keys.emplace_back(r.row.caption, it->second.second, r.info.unit);
    }
    return keys;
}

bool Ignored(const std::vector<std::wstring>& ignore, const std::wstring& field) {
    return std::find(ignore.begin(), ignore.end(), field) != ignore.end();
}

}  // namespace

const wchar_t* ChangeMark(RowChange change) {
    switch (change) {
        case RowChange::Changed:
            return L"~";
        case RowChange::Added:
            return L"+";
        case RowChange::Gone:
            return L"-";
        default:
            return L"";
    }
}

std::vector<RowDiff> DiffRows(const std::vector<RowRecord>& before, const std::vector<RowRecord>& now,
                              const std::vector<std::wstring>& ignore) {
    const std::vector<RowKey> oldKeys = Keys(before), newKeys = Keys(now);
    std::map<RowKey, int> oldAt;
    for (size_t i = 0; i < oldKeys.size(); ++i) oldAt.emplace(oldKeys[i], static_cast<int>(i));

    std::vector<int> match(before.size(), -1);  // old row -> new row
    std::vector<RowDiff> rows(now.size());
    for (size_t j = 0; j < now.size(); ++j) {
        RowDiff& d = rows[j];
        d.now = static_cast<int>(j);
        const auto it = oldAt.find(newKeys[j]);
        if (it != oldAt.end()) {
            d.before = it->second;
            match[static_cast<size_t>(it->second)] = d.now;
        }
        if (Ignored(ignore, now[j].row.caption)) continue;
        if (d.before < 0) {
            d.change = RowChange::Added;
        } else {
            const FieldRow& a = before[static_cast<size_t>(d.before)].row;
            const FieldRow& b = now[j].row;
            if (a.unit() != b.unit() || a.type() != b.type() || a.value() != b.value()) d.change = RowChange::Changed;
        }
    }

    // each gone row after the new row its nearest matched predecessor became
    std::vector<std::vector<int>> goneAfter(now.size() + 1);  // [0]: at the top; [j + 1]: after new row j
    int anchor = -1;
    for (size_t i = 0; i < before.size(); ++i) {
        if (match[i] >= 0) {
            anchor = match[i];
        } else if (!Ignored(ignore, before[i].row.caption)) {
            goneAfter[static_cast<size_t>(anchor + 1)].push_back(static_cast<int>(i));
        }
    }
    std::vector<RowDiff> out;
    out.reserve(now.size() + before.size());
    auto gone = [&](size_t slot) {
        for (int i : goneAfter[slot]) out.push_back({RowChange::Gone, -1, i});
    };
    gone(0);
    for (size_t j = 0; j < now.size(); ++j) {
        out.push_back(rows[j]);
        gone(j + 1);
    }
    return out;
}

size_t CountChanges(const std::vector<RowDiff>& diff) {
    return static_cast<size_t>(
        std::count_if(diff.begin(), diff.end(), [](const RowDiff& d) { return d.change != RowChange::Same; }));
}
