// The log view: lines kept in blocks, the limit on them and the memory that
// follows it, scrolling and selection while old lines leave, the context
// menu, and what assistive technology reads and is told.
#include "core/log_view.h"
#include "shown_log.h"
#include "core/log_view_accessible.h"
#include "core/memo_log.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::ShownLog;

namespace {

QStringList linesOf(const LogView &view)
{
    QStringList lines;
    for (qsizetype i = 0; i < view.lineCount(); ++i)
        lines += view.line(i);
    return lines;
}

QString noteFor(qsizetype dropped)
{
    return QStringLiteral("（已移除较早的%1行）").arg(dropped);
}

// Sets the default line limit for the views made in its scope.
struct DefaultLineLimit {
    explicit DefaultLineLimit(qsizetype lines) { LogView::setDefaultLineLimit(lines); }
    ~DefaultLineLimit() { LogView::setDefaultLineLimit(LogView::kDefaultLineLimit); }
};

QAccessibleTextInterface *textOf(LogView &view)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&view);
    return iface ? iface->textInterface() : nullptr;
}


// ---------------------------------------------------------------------------
// Lines in, lines out.

TEST(LogViewTest, LineBreaksOfEveryKindAndChineseTexts)
{
    const struct {
        const char16_t *text;
        QStringList lines;
    } cases[] = {
        {u"", {u""_qs}},
        {u"one", {u"one"_qs}},
        {u"a\r\nb", {u"a"_qs, u"b"_qs}},
        {u"a\nb\n", {u"a"_qs, u"b"_qs, u""_qs}},
        {u"a\rb", {u"a"_qs, u"b"_qs}},
        {u"a\r\r\nb", {u"a"_qs, u""_qs, u"b"_qs}},
        {u"\r\n", {u""_qs, u""_qs}},
        {u"机号：24;收到记录\r\n卡号:00012345", {u"机号：24;收到记录"_qs, u"卡号:00012345"_qs}},
    };
    for (const auto &c : cases) {
        LogView view;
        view.appendText(QStringView(c.text));
        EXPECT_EQ(linesOf(view), c.lines) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(view.toPlainText(), c.lines.join(QLatin1Char('\n')));
    }
    // Texts with and without "\r" after one another in one view.
    LogView view;
    for (const char16_t *text : {u"a\nb", u"c\r\nd", u"", u"e\n", u"f"})
        view.appendText(QStringView(text));
    EXPECT_EQ(linesOf(view), (QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u""_qs, u"e"_qs, u""_qs, u"f"_qs}));
}

// Lines are kept in blocks that grow and never move: every line reads back
// whole across the blocks' ends, for texts of one line and of many, with
// and without "\r", and for a text larger than any block.
TEST(LogViewTest, LinesReadBackWholeAcrossBlocks)
{
    LogView view;
    QStringList expected;
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        const int kind = static_cast<int>(random() % 4);
        QStringList lines;
        for (int k = 0, n = kind == 0 ? 1 : 1 + static_cast<int>(random() % 40); k < n; ++k)
            lines += QStringLiteral("%1:%2 ").arg(i).arg(k) + QString(static_cast<int>(random() % 200), u'x');
        view.appendText(lines.join(kind == 2 ? QStringLiteral("\r\n") : QStringLiteral("\n")));
        expected += lines;
    }
    QStringList many; // one text of 1.5 MiB
    for (int k = 0; k < 15 * 1024; ++k)
        many += QStringLiteral("%1 ").arg(k, 8) + QString(91, u'h');
    view.appendText(many.join(u'\n'));
    expected += many;
    view.appendText(QStringLiteral("after"));
    expected += QStringLiteral("after");

    ASSERT_EQ(view.lineCount(), expected.size());
    for (qsizetype i = 0; i < view.lineCount(); ++i)
        ASSERT_EQ(view.line(i), expected[i]) << "line " << i;
    EXPECT_EQ(view.toPlainText(), expected.join(u'\n'));
    EXPECT_EQ(view.droppedLines(), 0) << "below the limit nothing leaves";
    // The blocks hold the bytes with little to spare.
    qsizetype bytes = 0;
    for (const QString &line : expected)
        bytes += line.size() + 1;
    EXPECT_LT(view.memoryBytes(), bytes + bytes / 4 + view.lineCount() * 16 + 2 * 1024 * 1024);
    view.clear();
    EXPECT_EQ(view.lineCount(), 0);
    EXPECT_EQ(view.memoryBytes(), 0);
    view.appendText(QStringLiteral("again"));
    EXPECT_EQ(view.line(0), QStringLiteral("again"));
}

// ---------------------------------------------------------------------------
// The limit.

TEST(LogViewTest, OlderLinesLeaveFromTheTopBehindANote)
{
    const struct {
        qsizetype limit;
        std::vector<const char16_t *> texts;
        QStringList kept;
        qsizetype dropped;
    } cases[] = {
        {5, {u"a", u"b"}, {u"a"_qs, u"b"_qs}, 0},
        {3, {u"a", u"b", u"c"}, {u"a"_qs, u"b"_qs, u"c"_qs}, 0},
        {3, {u"a", u"b", u"c", u"d"}, {u"b"_qs, u"c"_qs, u"d"_qs}, 1},
        // One text beyond the limit on its own, with each kind of break.
        {3, {u"a\nb\nc\nd\ne"}, {u"c"_qs, u"d"_qs, u"e"_qs}, 2},
        {2, {u"x", u"a\r\nb\rc"}, {u"b"_qs, u"c"_qs}, 2},
        {1, {u"a", u"b\r\nc", u"机号：24"}, {u"机号：24"_qs}, 3},
    };
    for (const auto &c : cases) {
        LogView view;
        view.setLineLimit(c.limit);
        for (const char16_t *text : c.texts)
            view.appendText(QStringView(text));
        const std::string name = QString::fromUtf16(c.texts.back()).toStdString();
        EXPECT_EQ(linesOf(view), c.kept) << name;
        EXPECT_EQ(view.droppedLines(), c.dropped) << name;
        const QString lines = c.kept.join(QLatin1Char('\n'));
        EXPECT_EQ(view.droppedNote(), c.dropped > 0 ? noteFor(c.dropped) : QString()) << name;
        EXPECT_EQ(view.toPlainText(), c.dropped > 0 ? noteFor(c.dropped) + QLatin1Char('\n') + lines : lines) << name;
    }
}

TEST(LogViewTest, TheDefaultLimitForNewViewsAndAViewsOwnLimitAtOnce)
{
    LogView before;
    EXPECT_EQ(before.lineLimit(), 200000);
    {
        DefaultLineLimit lines(4);
        LogView after;
        EXPECT_EQ(after.lineLimit(), 4);
        EXPECT_EQ(before.lineLimit(), 200000) << "a view made before keeps its limit";
        for (int i = 0; i < 6; ++i)
            after.appendText(QString::number(i));
        EXPECT_EQ(linesOf(after), (QStringList{u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs}));
    }
    EXPECT_EQ(LogView::defaultLineLimit(), 200000);

    for (int i = 0; i < 10; ++i)
        before.appendText(QString::number(i));
    before.setLineLimit(3); // at once, without a line added
    EXPECT_EQ(linesOf(before), (QStringList{u"7"_qs, u"8"_qs, u"9"_qs}));
    EXPECT_EQ(before.droppedLines(), 7);
    before.setLineLimit(5); // a higher limit brings nothing back
    before.appendText(QStringLiteral("10"));
    EXPECT_EQ(linesOf(before), (QStringList{u"7"_qs, u"8"_qs, u"9"_qs, u"10"_qs}));
    before.setLineLimit(0); // the newest line always stays
    EXPECT_EQ(before.lineLimit(), 1);
    EXPECT_EQ(linesOf(before), QStringList{u"10"_qs});
    EXPECT_EQ(before.droppedLines(), 10);

    before.clear(); // a new start: nothing has left it
    EXPECT_EQ(before.droppedLines(), 0);
    EXPECT_TRUE(before.toPlainText().isEmpty());
    before.appendText(QStringLiteral("again"));
    EXPECT_EQ(before.toPlainText(), QStringLiteral("again"));
}

// The lines kept while many more pass through read back whole, across
// blocks that come and go, and the running UTF-16 length matches the text.
TEST(LogViewTest, KeptLinesReadBackWhileOlderOnesLeave)
{
    constexpr qsizetype kLimit = 700;
    LogView view;
    view.setLineLimit(kLimit);
    std::deque<QString> expected;
    qsizetype total = 0;
    std::mt19937 random(11);
    const QString wide = QStringLiteral("机号：24 \U00020000 ");
    const auto check = [&](int i) {
        ASSERT_EQ(view.lineCount(), static_cast<qsizetype>(expected.size())) << "text " << i;
        ASSERT_EQ(view.droppedLines(), total - view.lineCount());
        for (qsizetype k = 0; k < view.lineCount(); ++k)
            ASSERT_EQ(view.line(k), expected[static_cast<std::size_t>(k)]) << "text " << i << " line " << k;
        ASSERT_EQ(textOf(view)->characterCount(), view.toPlainText().size()) << "text " << i;
    };
    for (int i = 0; i < 4000; ++i) {
        // Mostly texts of a few lines; now and then one of more lines than
        // the limit, or one long line.
        const int pick = static_cast<int>(random() % 40);
        const int kind = pick < 32 ? pick % 4 : pick < 34 ? 4 : 5;
        QStringList lines;
        if (i == 2000) {
            lines += QString(300000, u'z'); // larger than any block the limit leads to
        } else if (kind == 4) {
            for (int k = 0; k < 1000; ++k) // more lines than the limit in one text
                lines += QStringLiteral("%1:%2").arg(i).arg(k);
        } else if (kind == 5) {
            lines += QStringLiteral("%1 ").arg(i) + wide + QString(static_cast<int>(random() % 3000), u'y');
        } else {
            for (int k = 0, n = kind == 0 ? 1 : 1 + static_cast<int>(random() % 40); k < n; ++k)
                lines += QStringLiteral("%1:%2 ").arg(i).arg(k) + (k % 3 ? wide : QString())
                         + QString(static_cast<int>(random() % 200), u'x');
        }
        view.addUtf8(lines.join(kind == 2 ? QStringLiteral("\r\n") : QStringLiteral("\n")).toUtf8());
        for (const QString &line : lines)
            expected.push_back(line);
        total += lines.size();
        while (static_cast<qsizetype>(expected.size()) > kLimit)
            expected.pop_front();
        if (i % 61 == 0 || i == 2000)
            check(i);
    }
    check(-1);
    ASSERT_GT(view.droppedLines(), 10 * kLimit);
}

// A view at its limit frees each block its lines have left: memory follows
// the lines kept, not those that passed through, and a lower limit gives
// back what the lines beyond it held.
TEST(LogViewTest, MemoryFollowsTheLimit)
{
    const QString line = QStringLiteral("机号：24;收到记录,卡号:00012345,金额:12.50,余额:1.50,时间:2026-12-14 05:20:00 ")
                         + QString(30, u'x');
    const qsizetype lineBytes = line.toUtf8().size() + 1;

    const QByteArray bytes = line.toUtf8();
    LogView flooded;
    flooded.setLineLimit(1000);
    qsizetype peak = 0;
    for (int i = 0; i < 200000; ++i) {
        flooded.addUtf8(bytes);
        if (i >= 1000)
            peak = std::max(peak, flooded.memoryBytes());
    }
    flooded.showAdded();
    EXPECT_EQ(flooded.lineCount(), 1000);
    EXPECT_LT(peak, 4 * 1000 * lineBytes + 64 * 1024) << "kept: " << 1000 * lineBytes;

    LogView lowered;
    for (int i = 0; i < 100000; ++i)
        lowered.addUtf8(bytes);
    lowered.showAdded();
    ASSERT_GT(lowered.memoryBytes(), 100000 * lineBytes);
    lowered.setLineLimit(100);
    // The kept lines may still share the two largest blocks (and their
    // offsets) with lines that left; the rest are freed.
    EXPECT_LT(lowered.memoryBytes(), 5 * 1024 * 1024);
    // Once new lines have filled what is left of those blocks and their
    // lines have left, only blocks sized for the kept lines remain.
    for (int i = 0; i < 2 * 1024 * 1024 / lineBytes + 200; ++i)
        lowered.addUtf8(bytes);
    lowered.showAdded();
    EXPECT_LT(lowered.memoryBytes(), 4 * 100 * lineBytes + 64 * 1024);
    EXPECT_EQ(lowered.line(99), line);
}

// The memo log adds many texts before it shows them; the limit holds for
// them at once, so a flood between two repaints cannot grow the view.
TEST(LogViewTest, TheLimitHoldsBeforeTheMemoLogShowsTheTexts)
{
    ShownLog shown;
    shown.view.setLineLimit(10);
    MemoLog log(&shown.view);
    for (int i = 0; i < 100; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(shown.view.lineCount(), 10);
    EXPECT_EQ(shown.view.line(0), QStringLiteral("line 90"));
    log.flush();
    EXPECT_EQ(shown.bar()->maximum(), 6) << "the note and ten lines, five of them shown";
    EXPECT_EQ(shown.bar()->value(), 6);
}

// ---------------------------------------------------------------------------
// Scrolling and selection.

TEST(LogViewTest, FollowsNewLinesAtTheEndAndStaysWhereTheOperatorScrolled)
{
    ShownLog log;
    log.add(0, 49);
    EXPECT_EQ(log.bar()->value(), log.bar()->maximum());
    EXPECT_EQ(log.bar()->maximum(), 45) << "the last five lines fill the view";
    log.add(50, 59);
    EXPECT_EQ(log.bar()->value(), 55);

    log.view.setFocus();
    QTest::keyClick(&log.view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(log.bar()->value(), 0);
    log.add(60, 69);
    EXPECT_EQ(log.bar()->value(), 0) << "a view scrolled back stays there";
    QTest::keyClick(&log.view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(log.bar()->value(), 65);
}

// While old lines leave, a view scrolled back keeps showing the same lines,
// and the selection keeps its lines until they leave.
TEST(LogViewTest, AViewScrolledBackKeepsItsLinesWhileOlderOnesLeave)
{
    ShownLog log;
    log.view.setLineLimit(20);
    log.add(0, 19);
    EXPECT_EQ(log.bar()->value(), 15);
    log.bar()->setValue(5);
    QTest::mouseClick(log.view.viewport(), Qt::LeftButton, {}, log.at(1));
    QTest::mouseClick(log.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, log.at(3));
    EXPECT_EQ(log.view.selectedText(), QStringLiteral("line 6\nline 7\nline 8"));

    log.add(20, 22); // lines 0 to 2 leave, the note takes a row
    EXPECT_EQ(log.bar()->value(), 3);
    EXPECT_EQ(log.bar()->maximum(), 16);
    EXPECT_EQ(log.view.selectionStart(), 3);
    EXPECT_EQ(log.view.selectedText(), QStringLiteral("line 6\nline 7\nline 8"));

    log.add(23, 26); // lines up to 6 leave: the view cannot go above the note
    EXPECT_EQ(log.bar()->value(), 0);
    EXPECT_EQ(log.view.selectedText(), QStringLiteral("line 7\nline 8"));
    log.add(27, 28);
    EXPECT_EQ(log.view.selectionStart(), -1) << "no selected line is left";
    EXPECT_TRUE(log.view.selectedText().isEmpty());

    // The note is the top row but no line: a click there selects nothing.
    EXPECT_TRUE(log.top().isEmpty());
    QTest::mouseClick(log.view.viewport(), Qt::LeftButton, {}, log.at(1));
    EXPECT_EQ(log.view.selectedText(), QStringLiteral("line 9"));
    QTest::mouseClick(log.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, log.at(0));
    EXPECT_EQ(log.view.selectionStart(), 0);

    log.bar()->setValue(4);
    EXPECT_EQ(log.top(), QStringLiteral("line 12"));
    log.add(29, 30);
    EXPECT_EQ(log.top(), QStringLiteral("line 12"));

    // A view at the end follows through the lines that leave.
    log.bar()->setValue(log.bar()->maximum());
    log.add(31, 40);
    EXPECT_EQ(log.bar()->maximum(), 16);
    EXPECT_EQ(log.bar()->value(), 16);
    EXPECT_EQ(log.top(), QStringLiteral("line 36"));
}

TEST(LogViewTest, ALongLineWrapsAndTheLastLineStaysInView)
{
    ShownLog log;
    log.add(0, 9);
    const int before = log.bar()->maximum();
    log.view.appendText(QString(200, QLatin1Char('x')).replace(10, 1, QLatin1Char(' ')));
    // The wrapped line takes several of the five screen lines, so fewer
    // lines above it fit and the scroll bar reaches further.
    EXPECT_GT(log.bar()->maximum(), before + 1);
    EXPECT_EQ(log.bar()->value(), log.bar()->maximum());
    // Clicking the bottom screen line, part of the wrapped line, selects it.
    QTest::mouseClick(log.view.viewport(), Qt::LeftButton, {}, log.at(4));
    EXPECT_EQ(log.view.selectionStart(), 10);
}

TEST(LogViewTest, LinesAreSelectedByClickShiftClickDragAndAllAndCopied)
{
    ShownLog log;
    log.add(0, 4);
    QWidget *area = log.view.viewport();
    QTest::mouseClick(area, Qt::LeftButton, {}, log.at(1));
    EXPECT_EQ(log.view.selectedText(), QStringLiteral("line 1"));
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, log.at(3));
    EXPECT_EQ(log.view.selectedText(), QStringLiteral("line 1\nline 2\nline 3"));

    QTest::mousePress(area, Qt::LeftButton, {}, log.at(4));
    QMouseEvent drag(QEvent::MouseMove, log.at(2), area->mapToGlobal(log.at(2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &drag);
    QTest::mouseRelease(area, Qt::LeftButton, {}, log.at(2));
    EXPECT_EQ(log.view.selectionStart(), 2);
    EXPECT_EQ(log.view.selectionEnd(), 4);

    log.view.setFocus();
    QTest::keyClick(&log.view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(log.view.selectionStart(), 0);
    EXPECT_EQ(log.view.selectionEnd(), 4);
    QApplication::clipboard()->clear();
    QTest::keyClick(&log.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), log.view.toPlainText());

    // Typing changes nothing: the lines are the program's.
    QTest::keyClicks(&log.view, QStringLiteral("xyz"));
    QTest::keyClick(&log.view, Qt::Key_Backspace);
    EXPECT_EQ(log.view.toPlainText(), QStringLiteral("line 0\nline 1\nline 2\nline 3\nline 4"));

    log.view.clear();
    EXPECT_EQ(log.view.selectionStart(), -1);
    EXPECT_TRUE(log.view.selectedText().isEmpty());
    EXPECT_EQ(log.bar()->maximum(), 0);
}

// ---------------------------------------------------------------------------
// The context menu.

QStringList textsOf(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts += action->isSeparator() ? QStringLiteral("--") : action->text();
    return texts;
}

TEST(LogViewTest, TheContextMenuShowsAddedActionsAfterItsOwn)
{
    LogView view;
    view.appendText(QStringLiteral("a"));
    std::unique_ptr<QMenu> plain(view.createStandardContextMenu());
    EXPECT_EQ(textsOf(plain.get()), (QStringList{u"复制(&C)"_qs, u"全选(&A)"_qs}));

    QAction exportCsv(QStringLiteral("导出CSV…"));
    auto *passing = new QAction(QStringLiteral("passing"));
    view.addMenuAction(&exportCsv);
    view.addMenuAction(passing);
    view.addMenuAction(&exportCsv); // once is enough
    std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
    EXPECT_EQ(textsOf(menu.get()), (QStringList{u"复制(&C)"_qs, u"全选(&A)"_qs, u"--"_qs, u"导出CSV…"_qs, u"passing"_qs}));
    delete passing; // an action that goes away leaves the menu
    menu.reset(view.createStandardContextMenu());
    EXPECT_EQ(textsOf(menu.get()), (QStringList{u"复制(&C)"_qs, u"全选(&A)"_qs, u"--"_qs, u"导出CSV…"_qs}));

    // The menu the operator opens is that one.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QStringList shown;
    QTimer::singleShot(0, [&] {
        if (auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            shown = textsOf(popup);
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(view.viewport(), &event);
    EXPECT_EQ(shown, (QStringList{u"复制(&C)"_qs, u"全选(&A)"_qs, u"--"_qs, u"导出CSV…"_qs}));
}

// ---------------------------------------------------------------------------
// Assistive technology.

// The offset at which line `k` of `text` starts.
int lineStart(const QString &text, int k)
{
    int at = 0;
    for (int i = 0; i < k; ++i)
        at = static_cast<int>(text.indexOf(QLatin1Char('\n'), at)) + 1;
    return at;
}

TEST(LogViewAccessibleTest, ReadsTheLinesAsAReadOnlyMultiLineText)
{
    LogView view;
    const QStringList lines{u"机号：24;收到记录"_qs, u"卡号:00012345 amount 12.50"_qs, u"\U00020000 wide"_qs, u""_qs,
                            u"last"_qs};
    view.appendText(lines.mid(0, 2).join(QStringLiteral("\r\n")));
    for (const QString &line : lines.mid(2))
        view.appendText(line);
    const QString all = lines.join(QLatin1Char('\n'));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().readOnly);
    EXPECT_TRUE(iface->state().multiLine);
    EXPECT_EQ(iface->childCount(), 0);
    QAccessibleTextInterface *text = iface->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->characterCount(), all.size());
    EXPECT_EQ(text->text(0, text->characterCount()), all);
    EXPECT_EQ(text->text(0, -1), all);
    EXPECT_EQ(iface->text(QAccessible::Value), all);
    EXPECT_EQ(text->cursorPosition(), all.size());

    // Every line read at its start, inside it and at its end: with its "\n"
    // except the last.
    for (int k = 0; k < lines.size(); ++k) {
        const int start = lineStart(all, k);
        const int end = k + 1 < lines.size() ? lineStart(all, k + 1) : static_cast<int>(all.size());
        const QString expected = all.mid(start, end - start);
        for (const int offset : {start, start + static_cast<int>(lines[k].size()) / 2, end - 1}) {
            if (offset < start)
                continue;
            int from = -1, to = -1;
            EXPECT_EQ(text->textAtOffset(offset, QAccessible::LineBoundary, &from, &to), expected) << k;
            EXPECT_EQ(from, start) << k;
            EXPECT_EQ(to, end) << k;
        }
        EXPECT_EQ(text->text(start, end), expected);
    }
    int from = -1, to = -1;
    EXPECT_EQ(text->textAtOffset(static_cast<int>(all.size()), QAccessible::LineBoundary, &from, &to), u"last"_qs);
    const int third = lineStart(all, 2);
    EXPECT_EQ(text->textBeforeOffset(third, QAccessible::LineBoundary, &from, &to), lines[1] + u"\n"_qs);
    EXPECT_EQ(from, lineStart(all, 1));
    EXPECT_EQ(text->textAfterOffset(third, QAccessible::LineBoundary, &from, &to), u"\n"_qs);
    EXPECT_EQ(text->textAfterOffset(lineStart(all, 4), QAccessible::LineBoundary, &from, &to), QString());
    EXPECT_EQ(from, -1);
    EXPECT_EQ(text->textBeforeOffset(0, QAccessible::LineBoundary, &from, &to), QString());

    // Characters: one beyond the basic plane is two code units; the "\n"
    // between lines is a character of its own.
    EXPECT_EQ(text->textAtOffset(third, QAccessible::CharBoundary, &from, &to), u"\U00020000"_qs);
    EXPECT_EQ(to - from, 2);
    EXPECT_EQ(text->textAfterOffset(third, QAccessible::CharBoundary, &from, &to), u" "_qs);
    EXPECT_EQ(text->textAtOffset(0, QAccessible::CharBoundary, &from, &to), u"机"_qs);
    EXPECT_EQ(text->textBeforeOffset(0, QAccessible::CharBoundary, &from, &to), QString());
    EXPECT_EQ(text->textAtOffset(third - 1, QAccessible::CharBoundary, &from, &to), u"\n"_qs);
    EXPECT_EQ(text->textBeforeOffset(static_cast<int>(all.size()), QAccessible::CharBoundary, &from, &to), u"t"_qs);
    const int amount = static_cast<int>(all.indexOf(u"amount"_qs)) + 2;
    EXPECT_EQ(text->textAtOffset(amount, QAccessible::WordBoundary, &from, &to), u"amount"_qs);
    EXPECT_EQ(text->textAtOffset(amount, QAccessible::NoBoundary, &from, &to), all);

    // The selection is the selected lines.
    EXPECT_EQ(text->selectionCount(), 0);
    view.selectAll();
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, all.size());
    text->setSelection(0, lineStart(all, 1) + 3, third + 1); // touches lines 1 and 2
    EXPECT_EQ(view.selectionStart(), 1);
    EXPECT_EQ(view.selectionEnd(), 2);
    text->selection(0, &from, &to);
    EXPECT_EQ(all.mid(from, to - from), view.selectedText());
    text->removeSelection(0);
    EXPECT_EQ(view.selectionStart(), -1);

    // Bytes that are not UTF-8 read as U+FFFD, counted as such.
    const QByteArray notUtf8("\xff\xfe ok \xed\xa0\x80 \xe6\x9c");
    view.appendUtf8(notUtf8);
    EXPECT_EQ(view.line(view.lineCount() - 1), QString::fromUtf8(notUtf8));
    EXPECT_EQ(text->characterCount(), view.toPlainText().size());
}

TEST(LogViewAccessibleTest, TheNoteIsTheFirstLineOfTheText)
{
    LogView view;
    view.setLineLimit(2);
    for (const char *line : {"one", "two", "three", "four"})
        view.appendUtf8(line);
    const QString note = noteFor(2);
    const QString all = note + u"\nthree\nfour"_qs;
    QAccessibleTextInterface *text = textOf(view);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->characterCount(), all.size());
    EXPECT_EQ(text->text(0, -1), all);
    EXPECT_EQ(text->text(static_cast<int>(note.size()) - 1, static_cast<int>(note.size()) + 3), u"）\nth"_qs);
    int from = -1, to = -1;
    EXPECT_EQ(text->textAtOffset(3, QAccessible::LineBoundary, &from, &to), note + u"\n"_qs);
    EXPECT_EQ(text->textAfterOffset(3, QAccessible::LineBoundary, &from, &to), u"three\n"_qs);
    EXPECT_EQ(from, note.size() + 1);
    // Selecting all selects the lines, not the note.
    view.selectAll();
    text->selection(0, &from, &to);
    EXPECT_EQ(all.mid(from, to - from), u"three\nfour"_qs);
    text->setSelection(0, 0, 2); // only the note: no line
    EXPECT_EQ(view.selectionStart(), -1);
}

// What assistive technology is told, replayed on a copy of the text, gives
// the view's text after every change: lines added once per show, lines that
// left, the note, a lower limit and a clear. It listens from when it starts,
// with the text as it reads it then.
struct ToldEvents {
    explicit ToldEvents(LogView *view) : view(view), mirror(view->toPlainText())
    {
        instance = this;
        LogViewAccessible::setEventSinkForTests(&ToldEvents::record);
    }
    ~ToldEvents()
    {
        LogViewAccessible::setEventSinkForTests(nullptr);
        instance = nullptr;
    }
    static void record(QAccessibleEvent *event)
    {
        if (instance && event->object() == instance->view)
            instance->apply(event);
    }
    void apply(QAccessibleEvent *event)
    {
        if (event->type() == QAccessible::TextInserted) {
            const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
            ++inserts;
            EXPECT_LE(inserted->changePosition(), mirror.size());
            mirror.insert(inserted->changePosition(), inserted->textInserted());
        } else if (event->type() == QAccessible::TextRemoved) {
            const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
            ++removals;
            EXPECT_EQ(mirror.mid(removed->changePosition(), removed->textRemoved().size()), removed->textRemoved());
            mirror.remove(removed->changePosition(), removed->textRemoved().size());
        } else if (event->type() == QAccessible::TextSelectionChanged) {
            const auto *selected = static_cast<QAccessibleTextSelectionEvent *>(event);
            ++selections;
            selection = mirror.mid(selected->selectionStart(), selected->selectionEnd() - selected->selectionStart());
        }
    }
    static inline ToldEvents *instance = nullptr;
    LogView *view;
    QString mirror;
    QString selection;
    int inserts = 0;
    int removals = 0;
    int selections = 0;
};

TEST(LogViewAccessibleTest, ToldOfLinesAddedOncePerShowAndOfLinesThatLeft)
{
    LogView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setLineLimit(6);
    MemoLog log(&view);
    log.append(QStringLiteral("before anyone listened"));
    log.flush();

    ToldEvents told(&view);
    log.append(QStringLiteral("a"));
    log.append(QStringLiteral("b\r\nc"));
    log.append(QStringLiteral("机号：24"));
    EXPECT_EQ(told.inserts, 0) << "nothing is told before the lines are shown";
    log.flush();
    EXPECT_EQ(told.inserts, 1);
    EXPECT_EQ(told.mirror, view.toPlainText());

    // Lines that leave, the note that comes, and the new lines.
    told.inserts = 0;
    for (int i = 0; i < 4; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    log.flush();
    EXPECT_EQ(told.removals, 1);
    EXPECT_EQ(told.inserts, 2) << "the note and the lines";
    EXPECT_EQ(told.mirror, view.toPlainText());
    EXPECT_TRUE(told.mirror.startsWith(noteFor(3)));

    // More lines than the limit between two shows: lines never told leave
    // untold.
    for (int i = 4; i < 20; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    log.flush();
    EXPECT_EQ(told.mirror, view.toPlainText());

    // Some told lines leave, some stay.
    log.append(QStringLiteral("x\ny"));
    log.flush();
    EXPECT_EQ(told.mirror, view.toPlainText());

    view.setLineLimit(2);
    EXPECT_EQ(told.mirror, view.toPlainText());

    // Shown by a resize rather than the memo log's flush.
    log.append(QStringLiteral("while resizing"));
    view.resize(view.width() + 10, view.height() + 10);
    EXPECT_EQ(told.mirror, view.toPlainText());
    log.flush();
    EXPECT_EQ(told.mirror, view.toPlainText());

    view.selectAll();
    EXPECT_EQ(told.selections, 1);
    EXPECT_EQ(told.selection, view.selectedText());

    told.removals = 0;
    log.clear();
    EXPECT_EQ(told.removals, 1);
    EXPECT_TRUE(told.mirror.isEmpty());
    view.appendText(QStringLiteral("again"));
    EXPECT_EQ(told.mirror, u"again"_qs);
}

} // namespace
