// The rows of a list view (QTreeWidget) in tests, as the texts of their
// cells.
#pragma once

#include <QStringList>
#include <QTreeWidget>

#include <vector>

namespace tallydesk::testing {

// Every top-level row's first `columns` cells, in order.
inline std::vector<QStringList> treeRows(const QTreeWidget *tree, int columns)
{
    std::vector<QStringList> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int column = 0; column < columns; ++column)
            cells << tree->topLevelItem(i)->text(column);
        rows.push_back(cells);
    }
    return rows;
}

// Replaces the rows with the given cells.
inline void setTreeRows(QTreeWidget *tree, const std::vector<QStringList> &rows)
{
    tree->clear();
    for (const QStringList &cells : rows)
        new QTreeWidgetItem(tree, cells);
}

} // namespace tallydesk::testing
