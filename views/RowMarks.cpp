#include "views/RowMarks.h"

#include <algorithm>

void RowMarks::Begin(const std::wstring& key) {
    key_ = key;
    before_ = last_ && key == lastKey_ ? last_ : nullptr;
    shows_ = true;
}

void RowMarks::End(const Rows& rows, bool usable) {
    shows_ = usable;
    if (!usable) return;
    last_ = std::make_shared<const Rows>(rows);
    lastKey_ = key_;
}

void RowMarks::CompareNextWith(const std::wstring& key, Rows rows) {
    last_ = std::make_shared<const Rows>(std::move(rows));
    lastKey_ = key;
}

RowMarks::Layout RowMarks::Arrange(const Rows& now, bool complete) const {
    Layout layout;
    if (!before_ || !shows_) {
        layout.rows.reserve(now.size());
        for (size_t i = 0; i < now.size(); ++i) layout.rows.push_back({RowChange::Same, static_cast<int>(i), -1});
        return layout;
    }
    layout.before = before_;
    layout.rows = DiffRows(*before_, now);
    // rows that have not come yet are no rows gone
    if (!complete)
        std::erase_if(layout.rows, [](const RowDiff& d) { return d.change == RowChange::Gone; });
    return layout;
}
