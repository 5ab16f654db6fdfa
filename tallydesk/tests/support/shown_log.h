// A log view shown on the screen with room for five lines, for tests that
// scroll, click and select.
#pragma once

#include "core/log_view.h"

#include <QScrollBar>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

namespace tallydesk::testing {

struct ShownLog {
    ShownLog()
    {
        view.ensurePolished();
        view.resize(300, 8 + 5 * view.fontMetrics().height() + 2 * view.frameWidth());
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void add(int from, int to)
    {
        for (int i = from; i <= to; ++i)
            view.appendText(QStringLiteral("line %1").arg(i));
    }
    QScrollBar *bar() { return view.verticalScrollBar(); }
    // Where row `shown` of the view (0 = top) is.
    QPoint at(int shown) { return QPoint(20, 4 + shown * view.fontMetrics().height() + 2); }
    // The text of the row at the top, read by clicking it.
    QString top()
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(0));
        return view.selectedText();
    }
    LogView view;
};

} // namespace tallydesk::testing
