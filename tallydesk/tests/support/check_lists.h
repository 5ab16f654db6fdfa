// Check marks of a check list (lstGroups) in tests.
#pragma once

#include <QListWidget>

#include <vector>

namespace tallydesk::testing {

// The rows that carry a check mark, in order.
inline std::vector<int> tickedRows(const QListWidget *list)
{
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            rows.push_back(i);
    return rows;
}

// Ticks exactly the rows given.
inline void tickOnly(QListWidget *list, const std::vector<int> &rows)
{
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    for (int row : rows)
        list->item(row)->setCheckState(Qt::Checked);
}

} // namespace tallydesk::testing
