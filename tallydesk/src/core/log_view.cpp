#include "core/log_view.h"

#include "core/log_view_accessible.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace tallydesk {

namespace {
// Space between the frame and the text, as a plain-text editor leaves it.
constexpr int kMargin = 4;
// Blocks of lines start small and double up to this size, so a short log
// stays small and a long one leaves at most this much unused.
constexpr qsizetype kFirstBlockBytes = 4 * 1024;
constexpr qsizetype kLargestBlockBytes = 2 * 1024 * 1024;

qsizetype g_defaultLineLimit = LogView::kDefaultLineLimit;

// UTF-16 code units of valid UTF-8: one per character, two for those
// beyond the basic plane (four-byte sequences).
qsizetype utf16Units(const char *bytes, qsizetype n)
{
    qsizetype units = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

// Lays out one row wrapped at `width`, its screen lines `lineHeight` apart
// from the layout's top; returns how many screen lines it takes.
int layOutWrapped(QTextLayout &layout, int width, int lineHeight)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(std::max(1, width));
        l.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}
} // namespace

void LogView::setDefaultLineLimit(qsizetype lines)
{
    g_defaultLineLimit = std::max<qsizetype>(1, lines);
}

qsizetype LogView::defaultLineLimit()
{
    return g_defaultLineLimit;
}

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent), limit_(g_defaultLineLimit)
{
    LogViewAccessible::installFactory();
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // lines wrap at the view's width
    updateScrollRange();
}

LogView::~LogView() = default;

void LogView::appendText(QStringView text)
{
    appendUtf8(text.toUtf8());
}

void LogView::appendUtf8(QByteArrayView text)
{
    addUtf8(text);
    showAdded();
}

void LogView::beginAdding()
{
    if (adding_)
        return;
    // The scroll range stays as it was until showAdded(), so this is where
    // the view was when the first of the changes came.
    const QScrollBar *bar = verticalScrollBar();
    followAdded_ = bar->value() >= bar->maximum();
    adding_ = true;
}

void LogView::addUtf8(QByteArrayView text)
{
    // Kept bytes are UTF-8, so that their UTF-16 length can be counted
    // from the bytes alone; anything else reads as U+FFFD anyway.
    if (!text.isValidUtf8()) {
        addUtf8(QString::fromUtf8(text).toUtf8());
        return;
    }
    beginAdding();
    const char *data = text.data();
    const qsizetype size = text.size();
    if (size == 0 || !std::memchr(data, '\r', static_cast<std::size_t>(size))) {
        // Lines broken by "\n" alone, the usual case, go in with one copy:
        // the text keeps its breaks, and the lines start after them.
        const qsizetype base = store(data, size);
        std::vector<qsizetype> &starts = blocks_.back().starts;
        const std::size_t before = starts.size();
        starts.push_back(base);
        const char *const end = data + size;
        for (const char *p = data; p < end && (p = static_cast<const char *>(std::memchr(p, '\n', end - p))); ++p)
            starts.push_back(base + (p - data) + 1);
        added_ += static_cast<qsizetype>(starts.size() - before);
    } else {
        // "\r\n", "\n" and a lone "\r" each end a line; the text's end ends
        // the last one.
        qsizetype from = 0;
        for (;;) {
            const void *nl =
                from < size ? std::memchr(data + from, '\n', static_cast<std::size_t>(size - from)) : nullptr;
            qsizetype end = nl ? static_cast<const char *>(nl) - data : size;
            const void *cr = end > from ? std::memchr(data + from, '\r', static_cast<std::size_t>(end - from)) : nullptr;
            qsizetype next = nl ? end + 1 : -1;
            if (cr) {
                const qsizetype at = static_cast<const char *>(cr) - data;
                next = at + 1 == end && nl ? end + 1 : at + 1;
                end = at;
            }
            const qsizetype at = store(data + from, end - from);
            blocks_.back().starts.push_back(at);
            ++added_;
            if (next < 0)
                break;
            from = next;
        }
    }
    if (lineCount() > limit_)
        dropBeyondLimit();
}

void LogView::FreeBlockBytes::operator()(char *bytes) const
{
    std::free(bytes);
}

qsizetype LogView::store(const char *bytes, qsizetype n)
{
    const qsizetype needed = n + 1;
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < needed) {
        qsizetype grown = lastCapacity_ == 0 ? kFirstBlockBytes : std::min(2 * lastCapacity_, kLargestBlockBytes);
        // A view at its limit needs no block much larger than what it
        // keeps: its blocks then hold about the kept lines, and the memory
        // follows the limit rather than the largest block size.
        if (dropped_ > 0) {
            const auto kept = static_cast<qsizetype>(std::bit_ceil(static_cast<std::size_t>(keptBytes_)));
            grown = std::min(grown, std::max(kFirstBlockBytes, kept));
        }
        Block block;
        block.capacity = std::max(grown, needed);
        block.bytes.reset(static_cast<char *>(std::malloc(static_cast<std::size_t>(block.capacity))));
        if (!block.bytes)
            throw std::bad_alloc();
        block.firstLine = added_;
        blocks_.push_back(std::move(block));
        lastCapacity_ = blocks_.back().capacity;
    }
    Block &last = blocks_.back();
    const qsizetype at = last.size;
    if (n > 0)
        std::memcpy(last.bytes.get() + at, bytes, static_cast<std::size_t>(n));
    last.bytes[static_cast<std::size_t>(at + n)] = '\n';
    last.size += needed;
    const qsizetype units = utf16Units(bytes, n) + 1;
    last.utf16 += units;
    keptUtf16_ += units;
    keptBytes_ += needed;
    return at;
}

void LogView::dropBeyondLimit()
{
    const qsizetype from = dropped_;
    const qsizetype to = added_ - limit_;
    // Lines assistive technology was told of leave its text: keep them for
    // the removal it is told of next.
    if (LogViewAccessible::isActive()) {
        for (qsizetype number = from; number < std::min(to, toldEnd_); ++number) {
            toldGone_ += QString::fromUtf8(lineBytes(number - dropped_));
            toldGone_ += QLatin1Char('\n');
        }
    }
    for (qsizetype number = from; number < to;) {
        Block &front = blocks_.front();
        const qsizetype blockEnd = front.firstLine + static_cast<qsizetype>(front.starts.size());
        const qsizetype last = std::min(to, blockEnd);
        const qsizetype begin = front.starts[static_cast<std::size_t>(number - front.firstLine)];
        const qsizetype end = last < blockEnd ? front.starts[static_cast<std::size_t>(last - front.firstLine)] : front.size;
        const qsizetype units = utf16Units(front.bytes.get() + begin, end - begin);
        front.utf16 -= units;
        keptUtf16_ -= units;
        keptBytes_ -= end - begin;
        number = last;
        if (last == blockEnd)
            blocks_.pop_front(); // all its lines are gone
    }
    dropped_ = to;

    // A selected line that left leaves the selection.
    if (anchor_ >= 0) {
        if (std::max(anchor_, current_) < dropped_) {
            anchor_ = current_ = -1;
        } else {
            anchor_ = std::max(anchor_, dropped_);
            current_ = std::max(current_, dropped_);
        }
    }
    // A view scrolled back keeps its first row on the same line: the rows
    // above it went down by the lines that left, less the note that came
    // in their place. A view that follows the end goes there at
    // showAdded().
    if (!followAdded_) {
        QScrollBar *bar = verticalScrollBar();
        const qsizetype moved = (to - from) - (from == 0 ? 1 : 0);
        bar->setValue(static_cast<int>(std::max<qsizetype>(0, bar->value() - moved)));
    }
}

void LogView::setLineLimit(qsizetype lines)
{
    limit_ = std::max<qsizetype>(1, lines);
    if (lineCount() <= limit_)
        return;
    beginAdding();
    dropBeyondLimit();
    showAdded();
}

QString LogView::droppedNote() const
{
    if (dropped_ == 0)
        return {};
    return QStringLiteral("（已移除较早的%1行）").arg(dropped_);
}

void LogView::showAdded()
{
    if (!adding_)
        return;
    const bool following = followsEnd();
    updateScrollRange();
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    tellAddedAndDropped();
}

bool LogView::followsEnd()
{
    const QScrollBar *bar = verticalScrollBar();
    const bool following = adding_ ? followAdded_ : bar->value() >= bar->maximum();
    adding_ = false; // the range about to be made takes in the added lines
    followAdded_ = false;
    return following;
}

void LogView::clear()
{
    if (LogViewAccessible::isActive()) {
        const QString told = toldText();
        if (!told.isEmpty()) {
            QAccessibleTextRemoveEvent removed(this, 0, told);
            LogViewAccessible::notify(&removed);
        }
    }
    adding_ = followAdded_ = false;
    std::deque<Block>().swap(blocks_);
    added_ = dropped_ = keptBytes_ = keptUtf16_ = lastCapacity_ = 0;
    toldFirst_ = toldEnd_ = 0;
    toldGone_.clear();
    anchor_ = current_ = -1;
    updateScrollRange();
    viewport()->update();
}

QString LogView::toldText() const
{
    QString text;
    if (toldFirst_ > 0)
        text = QStringLiteral("（已移除较早的%1行）").arg(toldFirst_) + QLatin1Char('\n');
    text += toldGone_;
    for (qsizetype number = std::max(toldFirst_, dropped_); number < toldEnd_; ++number) {
        text += QString::fromUtf8(lineBytes(number - dropped_));
        text += QLatin1Char('\n');
    }
    text.chop(1);
    return text;
}

void LogView::tellAddedAndDropped()
{
    if (LogViewAccessible::isActive()) {
        // The told lines still kept, if any, stay in the text; the note and
        // the told lines that left before them are replaced by the new note.
        const bool toldKept = std::max(toldFirst_, dropped_) < toldEnd_;
        if (dropped_ != toldFirst_) {
            QString gone = toldFirst_ > 0 ? QStringLiteral("（已移除较早的%1行）").arg(toldFirst_) + QLatin1Char('\n')
                                          : QString();
            gone += toldGone_;
            if (!toldKept)
                gone.chop(1); // the told text ended with the last of them
            if (!gone.isEmpty()) {
                QAccessibleTextRemoveEvent removed(this, 0, gone);
                LogViewAccessible::notify(&removed);
            }
            QAccessibleTextInsertEvent note(this, 0, toldKept ? droppedNote() + QLatin1Char('\n') : droppedNote());
            LogViewAccessible::notify(&note);
        }
        const qsizetype firstNew = std::max(toldEnd_, dropped_);
        if (firstNew < added_) {
            QString text;
            if (toldKept || dropped_ > 0)
                text += QLatin1Char('\n');
            for (qsizetype number = firstNew; number < added_; ++number) {
                if (number > firstNew)
                    text += QLatin1Char('\n');
                text += QString::fromUtf8(lineBytes(number - dropped_));
            }
            const qsizetype at = textLength() - text.size();
            QAccessibleTextInsertEvent inserted(this, static_cast<int>(std::min<qsizetype>(at, std::numeric_limits<int>::max())), text);
            LogViewAccessible::notify(&inserted);
        }
    }
    toldFirst_ = dropped_;
    toldEnd_ = added_;
    toldGone_.clear();
}

const LogView::Block &LogView::blockOf(qsizetype number) const
{
    // The last block that starts at or before the line.
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), number,
                                        [](qsizetype n, const Block &block) { return n < block.firstLine; });
    return *(after - 1);
}

QByteArrayView LogView::lineBytes(qsizetype index) const
{
    const qsizetype number = dropped_ + index;
    const Block &block = blockOf(number);
    const auto j = static_cast<std::size_t>(number - block.firstLine);
    const qsizetype begin = block.starts[j];
    const qsizetype next = j + 1 < block.starts.size() ? block.starts[j + 1] : block.size;
    return QByteArrayView(block.bytes.get() + begin, next - 1 - begin); // without its "\n"
}

QString LogView::line(qsizetype index) const
{
    if (index < 0 || index >= lineCount())
        return {};
    return QString::fromUtf8(lineBytes(index));
}

QString LogView::rowText(qsizetype row) const
{
    if (row < noteRows())
        return droppedNote();
    return line(row - noteRows());
}

qsizetype LogView::textLength() const
{
    const qsizetype lines = lineCount() > 0 ? keptUtf16_ - 1 : 0;
    return dropped_ > 0 ? droppedNote().size() + 1 + lines : lines;
}

QString LogView::toPlainText() const
{
    QString all;
    all.reserve(textLength());
    if (dropped_ > 0)
        all += droppedNote();
    for (qsizetype i = 0; i < lineCount(); ++i) {
        if (i > 0 || dropped_ > 0)
            all += QLatin1Char('\n');
        all += QString::fromUtf8(lineBytes(i));
    }
    return all;
}

qsizetype LogView::rowOffset(qsizetype row) const
{
    if (row <= 0 || rowCount() == 0)
        return 0;
    if (row >= rowCount())
        return textLength();
    qsizetype offset = noteRows() ? droppedNote().size() + 1 : 0;
    const qsizetype number = dropped_ + row - noteRows();
    // Whole blocks by their counts, then the lines of the one it is in.
    for (const Block &block : blocks_) {
        if (number >= block.firstLine + static_cast<qsizetype>(block.starts.size())) {
            offset += block.utf16;
            continue;
        }
        const qsizetype first = std::max(block.firstLine, dropped_);
        const qsizetype begin = block.starts[static_cast<std::size_t>(first - block.firstLine)];
        const qsizetype end = block.starts[static_cast<std::size_t>(number - block.firstLine)];
        return offset + utf16Units(block.bytes.get() + begin, end - begin);
    }
    return offset;
}

std::pair<qsizetype, qsizetype> LogView::rowAtOffset(qsizetype offset) const
{
    qsizetype base = 0;
    if (noteRows()) {
        const qsizetype note = droppedNote().size();
        if (offset <= note)
            return {0, 0};
        base = note + 1;
    }
    for (auto b = blocks_.begin(); b != blocks_.end(); ++b) {
        if (offset - base >= b->utf16 && b + 1 != blocks_.end()) {
            base += b->utf16;
            continue;
        }
        const auto count = static_cast<qsizetype>(b->starts.size());
        for (qsizetype j = std::max(b->firstLine, dropped_) - b->firstLine; j < count; ++j) {
            const qsizetype begin = b->starts[static_cast<std::size_t>(j)];
            const qsizetype end = j + 1 < count ? b->starts[static_cast<std::size_t>(j + 1)] : b->size;
            const qsizetype units = utf16Units(b->bytes.get() + begin, end - begin);
            if (offset - base < units || j + 1 == count)
                return {noteRows() + b->firstLine + j - dropped_, base};
            base += units;
        }
    }
    return {0, 0};
}

void LogView::setSelection(qsizetype anchor, qsizetype current)
{
    anchor_ = anchor;
    current_ = current;
    viewport()->update();
    if (LogViewAccessible::isActive()) {
        int start = 0, end = 0;
        LogViewAccessible::selectionOffsets(this, &start, &end);
        QAccessibleTextSelectionEvent event(this, start, end);
        LogViewAccessible::notify(&event);
    }
}

void LogView::selectAll()
{
    if (lineCount() == 0)
        return;
    setSelection(dropped_, added_ - 1);
}

qsizetype LogView::selectionStart() const
{
    return anchor_ < 0 ? -1 : std::min(anchor_, current_) - dropped_;
}

qsizetype LogView::selectionEnd() const
{
    return anchor_ < 0 ? -1 : std::max(anchor_, current_) - dropped_;
}

QString LogView::selectedText() const
{
    QString text;
    for (qsizetype i = selectionStart(); i >= 0 && i <= selectionEnd(); ++i) {
        if (i > selectionStart())
            text += QLatin1Char('\n');
        text += line(i);
    }
    return text;
}

void LogView::copy()
{
    if (selectionStart() >= 0)
        QApplication::clipboard()->setText(selectedText());
}

qsizetype LogView::memoryBytes() const
{
    qsizetype bytes = 0;
    for (const Block &block : blocks_)
        bytes += block.capacity + static_cast<qsizetype>(block.starts.capacity() * sizeof(qsizetype));
    return bytes;
}

void LogView::addMenuAction(QAction *action)
{
    menuActions_.removeAll(nullptr);
    if (action && !menuActions_.contains(action))
        menuActions_.append(action);
}

QMenu *LogView::createStandardContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *copyAction = menu->addAction(QStringLiteral("复制(&C)"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() >= 0);
    QAction *allAction = menu->addAction(QStringLiteral("全选(&A)"), this, &LogView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(lineCount() > 0);
    menuActions_.removeAll(nullptr);
    if (!menuActions_.isEmpty())
        menu->addSeparator();
    for (const QPointer<QAction> &action : std::as_const(menuActions_))
        menu->addAction(action.data());
    return menu;
}

int LogView::wrappedLines(qsizetype row) const
{
    const int width = viewport()->width() - 2 * kMargin;
    if (row >= noteRows()) {
        // A line that cannot reach the edge needs no layout to say so.
        const QByteArrayView bytes = lineBytes(row - noteRows());
        if (bytes.size() * fontMetrics().maxWidth() <= width)
            return 1;
    }
    QTextLayout layout(rowText(row), font());
    return layOutWrapped(layout, width, fontMetrics().height());
}

void LogView::updateScrollRange()
{
    const int height = viewport()->height() - 2 * kMargin;
    const int lineHeight = std::max(1, fontMetrics().height());
    // The scroll bar ends at the first row from which the rest fit: walk
    // back from the end while the rows fit (a last row taller than the
    // view is shown from its top).
    const qsizetype rows = rowCount();
    qsizetype first = rows;
    for (int used = 0; first > 0; --first) {
        used += wrappedLines(first - 1) * lineHeight;
        if (used > height && first < rows)
            break;
    }
    QScrollBar *bar = verticalScrollBar();
    const qsizetype maximum = std::min<qsizetype>(first, std::numeric_limits<int>::max());
    bar->setRange(0, static_cast<int>(maximum));
    bar->setPageStep(std::max(1, height / lineHeight));
    bar->setSingleStep(1);
}

qsizetype LogView::rowAt(int y) const
{
    if (rowCount() == 0)
        return -1;
    const int lineHeight = std::max(1, fontMetrics().height());
    qsizetype row = std::min<qsizetype>(verticalScrollBar()->value(), rowCount() - 1);
    if (y < kMargin)
        return std::max<qsizetype>(0, row - 1);
    for (int top = kMargin; row < rowCount(); ++row) {
        top += wrappedLines(row) * lineHeight;
        if (y < top)
            return row;
    }
    return rowCount() - 1;
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int width = viewport()->width() - 2 * kMargin;
    const int bottom = viewport()->height();
    const int lineHeight = fontMetrics().height();
    const QPalette &pal = palette();
    const qsizetype selFirst = selectionStart(), selLast = selectionEnd();
    qreal y = kMargin;
    for (qsizetype row = verticalScrollBar()->value(); row < rowCount() && y < bottom; ++row) {
        QTextLayout layout(rowText(row), font());
        layout.setCacheEnabled(true);
        const qreal height = layOutWrapped(layout, width, lineHeight) * lineHeight;
        const qsizetype i = row - noteRows();
        const bool selected = i >= 0 && i >= selFirst && i <= selLast && selFirst >= 0;
        if (selected) {
            painter.fillRect(QRectF(0, y, viewport()->width(), height), pal.brush(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            // The note is the view's, not a line of the log.
            painter.setPen(pal.color(i < 0 ? QPalette::PlaceholderText : QPalette::Text));
        }
        layout.draw(&painter, QPointF(kMargin, y));
        y += height;
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    const bool following = followsEnd();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    tellAddedAndDropped();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const bool following = followsEnd();
        updateScrollRange();
        if (following)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        tellAddedAndDropped();
    }
}

void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::Copy) {
        copy();
    } else if (event->key() == Qt::Key_Up) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->key() == Qt::Key_Down) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (event->key() == Qt::Key_PageUp) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (event->key() == Qt::Key_PageDown) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The note is no line: a click there selects nothing, a Shift+click
    // reaches the first line.
    const qsizetype row = rowAt(event->position().toPoint().y());
    const qsizetype number = dropped_ + std::max<qsizetype>(0, row - noteRows());
    if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0 && row >= 0)
        setSelection(anchor_, number);
    else if (row < noteRows())
        setSelection(-1, -1);
    else
        setSelection(number, number);
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0)
        return;
    const int y = event->position().toPoint().y();
    // Dragging past an edge scrolls the lines beyond it into the selection.
    if (y < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (y >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const qsizetype row = rowAt(std::clamp(y, 0, std::max(0, viewport()->height() - 1)));
    setSelection(anchor_, dropped_ + std::max<qsizetype>(0, row - noteRows()));
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(this));
    menu->exec(event->globalPos());
}

} // namespace tallydesk
