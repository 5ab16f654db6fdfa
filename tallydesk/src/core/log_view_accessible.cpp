/*
 * Exposes a LogView to assistive technology as one read-only multi-line text, the note and the
 * kept lines joined by "\n", with no child objects. A factory installed once maps each LogView to
 * a LogViewAccessible. Each text query turns its int offset into a row through the view's
 * rowAtOffset and rowOffset, and builds only the rows it touches with rowText, except when the
 * whole text is asked for. Selection works on whole lines: offsets are widened to the rows they
 * touch and passed to the view's setSelection as line numbers counted from the first line ever
 * added. Events go through notify, which a test can redirect with setEventSinkForTests.
 */
#include "core/log_view_accessible.h"

#include "core/log_view.h"

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <utility>

namespace tallydesk {

namespace {
// Accessibility offsets are int while the view counts in qsizetype, so any offset beyond INT_MAX
// code units is reported as INT_MAX.
int clampedOffset(qsizetype offset)
{
    return static_cast<int>(std::min<qsizetype>(offset, std::numeric_limits<int>::max()));
}

// While set, notify hands events here instead of to Qt, and isActive reports true even with no
// assistive client.
LogViewAccessible::EventSink g_eventSink = nullptr;

// Returning nullptr for any other object leaves it to Qt's other factories.
QAccessibleInterface *createInterface(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<LogView *>(object))
        return new LogViewAccessible(view);
    return nullptr;
}
} // namespace

LogViewAccessible::LogViewAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText)
{
}

void LogViewAccessible::installFactory()
{
    // The static local runs the lambda once, so repeated calls never install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

bool LogViewAccessible::isActive()
{
    return g_eventSink || QAccessible::isActive();
}

void LogViewAccessible::notify(QAccessibleEvent *event)
{
    if (g_eventSink)
        g_eventSink(event);
    else
        QAccessible::updateAccessibility(event);
}

void LogViewAccessible::setEventSinkForTests(EventSink sink)
{
    g_eventSink = sink;
}

LogView *LogViewAccessible::view() const
{
    return static_cast<LogView *>(widget());
}

void *LogViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.editable = false;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString LogViewAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return view()->toPlainText();
    return QAccessibleWidget::text(t);
}

// The lines are not separate objects; they are reached only through the text interface.
int LogViewAccessible::childCount() const
{
    return 0;
}

QAccessibleInterface *LogViewAccessible::child(int) const
{
    return nullptr;
}

int LogViewAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

QAccessibleInterface *LogViewAccessible::childAt(int, int) const
{
    return nullptr;
}

void LogViewAccessible::selectionOffsets(const LogView *view, int *start, int *end)
{
    const qsizetype first = view->selectionStart();
    if (first < 0) {
        *start = *end = clampedOffset(view->textLength());
        return;
    }
    const qsizetype last = view->selectionEnd();
    *start = clampedOffset(view->rowOffset(view->noteRows() + first));
    *end = clampedOffset(view->rowOffset(view->noteRows() + last) + view->line(last).size());
}

void LogViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && selectionCount() == 1)
        selectionOffsets(view(), startOffset, endOffset);
}

int LogViewAccessible::selectionCount() const
{
    return view()->selectionStart() >= 0 ? 1 : 0;
}

void LogViewAccessible::selectOffsets(int start, int end)
{
    LogView *v = view();
    if (start > end)
        std::swap(start, end);
    // The end is exclusive, so end - 1 is the last character taken, and an empty range uses the
    // row at start; with the text above, offsets 3 to 8 give rows 1 and 2.
    const qsizetype first = v->rowAtOffset(std::max(0, start)).first;
    const qsizetype last = v->rowAtOffset(std::max(start, end - 1)).first;
    // A range lying only within the note, or a view with no lines, clears the selection.
    if (v->lineCount() == 0 || last < v->noteRows()) {
        v->setSelection(-1, -1);
        return;
    }
    // Lines are selected whole; the note is none of them.
    const qsizetype number = v->droppedLines() - v->noteRows();
    v->setSelection(number + std::max(first, v->noteRows()), number + last);
}

void LogViewAccessible::addSelection(int startOffset, int endOffset)
{
    // One selection at most: a new one replaces it.
    selectOffsets(startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->setSelection(-1, -1);
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        selectOffsets(startOffset, endOffset);
}

int LogViewAccessible::cursorPosition() const
{
    // With no caret, the cursor is reported at the end of the text.
    return characterCount();
}

void LogViewAccessible::setCursorPosition(int)
{
    // The lines are read, not edited: there is no caret to move.
}

int LogViewAccessible::characterCount() const
{
    return clampedOffset(view()->textLength());
}

QString LogViewAccessible::text(int startOffset, int endOffset) const
{
    const LogView *v = view();
    const int count = characterCount();
    // A negative end, or one past the text, means the end of the text; the start is then clamped
    // into 0..end.
    if (endOffset < 0 || endOffset > count)
        endOffset = count;
    startOffset = std::clamp(startOffset, 0, endOffset);
    if (startOffset == endOffset)
        return {};
    if (startOffset == 0 && endOffset == count)
        return v->toPlainText();
    const auto [row, rowStart] = v->rowAtOffset(startOffset);
    QString rows;
    // Rows are built from the one holding startOffset until the built text reaches endOffset. For
    // "ab\ncde\nf", text(4, 7) starts at row 1 (offset 3), builds "cde\nf" and returns "de\n".
    for (qsizetype r = row; r < v->rowCount() && rowStart + rows.size() < endOffset; ++r) {
        if (r > row)
            rows += QLatin1Char('\n');
        rows += v->rowText(r);
    }
    return rows.mid(startOffset - rowStart, endOffset - startOffset);
}

QString LogViewAccessible::pieceAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    *start = *end = -1;
    const LogView *v = view();
    const int count = characterCount();
    if (offset < 0 || offset > count)
        return {};
    if (type == QAccessible::NoBoundary) {
        *start = 0;
        *end = count;
        return text(0, count);
    }
    const auto [row, rowStart] = v->rowAtOffset(offset);
    const QString rowText = v->rowText(row);
    const bool lastRow = row + 1 >= v->rowCount();
    // A line or paragraph is one row with its "\n", except the last row, which has none.
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        *start = clampedOffset(rowStart);
        *end = clampedOffset(rowStart + rowText.size() + (lastRow ? 0 : 1));
        return lastRow ? rowText : rowText + QLatin1Char('\n');
    }
    const qsizetype local = offset - rowStart;
    if (local >= rowText.size()) {
        // The "\n" after the row is a piece of its own; the text's end is
        // an empty one.
        *start = offset;
        *end = lastRow ? offset : offset + 1;
        return lastRow ? QString() : QStringLiteral("\n");
    }
    // Character, word and sentence pieces are found within the row alone, so none crosses a "\n";
    // any other boundary type is treated as a sentence.
    const QTextBoundaryFinder::BoundaryType finderType = type == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
                                                         : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                                             : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(finderType, rowText);
    finder.setPosition(local);
    // An offset inside a piece goes back to the previous boundary, or to the row's start if there
    // is none. For row "cde fg" and local 1, word boundaries give from 0 and to 3, "cde".
    const qsizetype from = finder.isAtBoundary() ? local : std::max<qsizetype>(0, finder.toPreviousBoundary());
    finder.setPosition(local);
    qsizetype to = finder.toNextBoundary();
    // No next boundary means the piece runs to the row's end.
    if (to < 0)
        to = rowText.size();
    *start = clampedOffset(rowStart + from);
    *end = clampedOffset(rowStart + to);
    return rowText.mid(from, to - from);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                        int *endOffset) const
{
    return pieceAt(offset, boundaryType, startOffset, endOffset);
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    // The piece before is the one holding the character just before the current piece's start; a
    // start at 0, or -1 from an invalid offset, has none.
    pieceAt(offset, boundaryType, startOffset, endOffset);
    const int at = *startOffset;
    *startOffset = *endOffset = -1;
    if (boundaryType == QAccessible::NoBoundary || at <= 0)
        return {};
    return pieceAt(at - 1, boundaryType, startOffset, endOffset);
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                           int *endOffset) const
{
    // The piece after begins at the current piece's end; an end at the text's end has nothing
    // after it.
    pieceAt(offset, boundaryType, startOffset, endOffset);
    const int at = *endOffset;
    *startOffset = *endOffset = -1;
    if (boundaryType == QAccessible::NoBoundary || at < 0 || at >= characterCount())
        return {};
    return pieceAt(at, boundaryType, startOffset, endOffset);
}

QRect LogViewAccessible::characterRect(int) const
{
    return {};
}

int LogViewAccessible::offsetAtPoint(const QPoint &point) const
{
    const LogView *v = view();
    // The point arrives in global coordinates. A point outside the viewport, or below the last
    // row, gives -1, and any point within a row gives that row's start, since lines are handled
    // whole.
    const QPoint at = v->viewport()->mapFromGlobal(point);
    if (!v->viewport()->rect().contains(at))
        return -1;
    const qsizetype row = v->rowAt(at.y());
    return row < 0 ? -1 : clampedOffset(v->rowOffset(row));
}

void LogViewAccessible::scrollToSubstring(int startIndex, int)
{
    LogView *v = view();
    if (startIndex < 0 || startIndex > characterCount())
        return;
    const qsizetype row = v->rowAtOffset(startIndex).first;
    QScrollBar *bar = v->verticalScrollBar();
    // The scroll bar counts rows and its value is the first row shown, so the row is moved to the
    // top only when it lies outside value to value + pageStep.
    if (row < bar->value() || row >= bar->value() + bar->pageStep())
        bar->setValue(clampedOffset(row));
}

QString LogViewAccessible::attributes(int, int *startOffset, int *endOffset) const
{
    // One font and colour throughout.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

} // namespace tallydesk
