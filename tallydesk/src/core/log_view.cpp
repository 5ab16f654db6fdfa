#include "core/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace tallydesk {

namespace {
// Space between the frame and the text, as a plain-text editor leaves it.
constexpr int kMargin = 4;
// Blocks of lines start small and double up to this size, so a short log
// stays small and a long one leaves at most this much unused. The largest
// is one huge page of the processor.
constexpr qsizetype kFirstBlockBytes = 4 * 1024;
constexpr qsizetype kLargestBlockBytes = 2 * 1024 * 1024;

// A block's bytes, not yet written. A block of the largest size is aligned
// to it and asks for a huge page: a long log (a collection or recovery of
// 100,000 records) then takes one page fault per block instead of 512,
// which was a tenth of a recovery's time. Where huge pages are not lent,
// the request changes nothing.
char *allocateBlockBytes(qsizetype capacity)
{
    const auto size = static_cast<std::size_t>(capacity);
    void *bytes = capacity == kLargestBlockBytes ? std::aligned_alloc(size, size) : std::malloc(size);
    if (!bytes)
        throw std::bad_alloc();
    if (capacity == kLargestBlockBytes)
        madvise(bytes, size, MADV_HUGEPAGE);
    return static_cast<char *>(bytes);
}

// Lays out one log line wrapped at `width`, its screen lines `lineHeight`
// apart from the layout's top; returns how many screen lines it takes.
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

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // lines wrap at the view's width
    updateScrollRange();
}

void LogView::appendText(QStringView text)
{
    appendUtf8(text.toUtf8());
}

void LogView::appendUtf8(QByteArrayView text)
{
    addUtf8(text);
    showAdded();
}

void LogView::addUtf8(QByteArrayView text)
{
    if (!adding_) {
        // The scroll range stays as it was until showAdded(), so this is
        // where the view was when the first of the new lines came.
        const QScrollBar *bar = verticalScrollBar();
        followAdded_ = bar->value() >= bar->maximum();
        adding_ = true;
    }
    const char *data = text.data();
    const qsizetype size = text.size();
    if (size == 0 || !std::memchr(data, '\r', static_cast<std::size_t>(size))) {
        // Lines broken by "\n" alone, the usual case, go in with one copy:
        // the text keeps its breaks, and the lines start after them.
        const qsizetype base = store(data, size);
        starts_.push_back(base);
        const char *const end = data + size;
        for (const char *p = data; p < end && (p = static_cast<const char *>(std::memchr(p, '\n', end - p))); ++p)
            starts_.push_back(base + (p - data) + 1);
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
            starts_.push_back(store(data + from, end - from));
            if (next < 0)
                break;
            from = next;
        }
    }
}

void LogView::FreeBlockBytes::operator()(char *bytes) const
{
    std::free(bytes);
}

qsizetype LogView::store(const char *bytes, qsizetype n)
{
    const qsizetype needed = n + 1;
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < needed) {
        const qsizetype grown = blocks_.empty() ? kFirstBlockBytes
                                                : std::min(2 * blocks_.back().capacity, kLargestBlockBytes);
        Block block;
        block.capacity = std::max(grown, needed);
        block.bytes.reset(allocateBlockBytes(block.capacity));
        block.firstLine = lineCount();
        blocks_.push_back(std::move(block));
    }
    Block &last = blocks_.back();
    const qsizetype at = last.size;
    if (n > 0)
        std::memcpy(last.bytes.get() + at, bytes, static_cast<std::size_t>(n));
    last.bytes[static_cast<std::size_t>(at + n)] = '\n';
    last.size += needed;
    return at;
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
}

bool LogView::followsEnd()
{
    const QScrollBar *bar = verticalScrollBar();
    const bool following = adding_ ? followAdded_ : bar->value() >= bar->maximum();
    adding_ = false; // the range about to be made takes in the added lines
    return following;
}

void LogView::clear()
{
    adding_ = false;
    std::vector<Block>().swap(blocks_);
    std::vector<qsizetype>().swap(starts_);
    anchor_ = current_ = -1;
    updateScrollRange();
    viewport()->update();
}

QByteArrayView LogView::lineBytes(qsizetype index) const
{
    // The block of the line: the last one that starts at or before it.
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                                        [](qsizetype line, const Block &block) { return line < block.firstLine; });
    const Block &block = *(after - 1);
    const bool lastInBlock = index + 1 == lineCount() || (after != blocks_.end() && index + 1 == after->firstLine);
    const qsizetype begin = starts_[static_cast<std::size_t>(index)];
    const qsizetype next = lastInBlock ? block.size : starts_[static_cast<std::size_t>(index) + 1];
    return QByteArrayView(block.bytes.get() + begin, next - 1 - begin); // without its "\n"
}

QString LogView::line(qsizetype index) const
{
    if (index < 0 || index >= lineCount())
        return {};
    return QString::fromUtf8(lineBytes(index));
}

QString LogView::toPlainText() const
{
    QString all;
    qsizetype bytes = 0;
    for (const Block &block : blocks_)
        bytes += block.size;
    all.reserve(bytes);
    for (qsizetype i = 0; i < lineCount(); ++i) {
        if (i > 0)
            all += QLatin1Char('\n');
        all += QString::fromUtf8(lineBytes(i));
    }
    return all;
}

void LogView::selectAll()
{
    if (lineCount() == 0)
        return;
    anchor_ = 0;
    current_ = lineCount() - 1;
    viewport()->update();
}

qsizetype LogView::selectionStart() const
{
    return anchor_ < 0 ? -1 : std::min(anchor_, current_);
}

qsizetype LogView::selectionEnd() const
{
    return anchor_ < 0 ? -1 : std::max(anchor_, current_);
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
    qsizetype bytes = static_cast<qsizetype>(starts_.capacity() * sizeof(qsizetype));
    for (const Block &block : blocks_)
        bytes += block.capacity;
    return bytes;
}

int LogView::wrappedLines(qsizetype index) const
{
    const QByteArrayView bytes = lineBytes(index);
    const int width = viewport()->width() - 2 * kMargin;
    // A line that cannot reach the edge needs no layout to say so.
    if (bytes.size() * fontMetrics().maxWidth() <= width)
        return 1;
    QTextLayout layout(QString::fromUtf8(bytes), font());
    return layOutWrapped(layout, width, fontMetrics().height());
}

void LogView::updateScrollRange()
{
    const int height = viewport()->height() - 2 * kMargin;
    const int lineHeight = std::max(1, fontMetrics().height());
    // The scroll bar ends at the first line from which the rest fit: walk
    // back from the end while the lines fit (a last line taller than the
    // view is shown from its top).
    qsizetype first = lineCount();
    for (int used = 0; first > 0; --first) {
        used += wrappedLines(first - 1) * lineHeight;
        if (used > height && first < lineCount())
            break;
    }
    QScrollBar *bar = verticalScrollBar();
    const qsizetype maximum = std::min<qsizetype>(first, std::numeric_limits<int>::max());
    bar->setRange(0, static_cast<int>(maximum));
    bar->setPageStep(std::max(1, height / lineHeight));
    bar->setSingleStep(1);
}

qsizetype LogView::lineAt(int y) const
{
    if (lineCount() == 0)
        return -1;
    const int lineHeight = std::max(1, fontMetrics().height());
    qsizetype index = verticalScrollBar()->value();
    if (y < kMargin)
        return std::max<qsizetype>(0, index - 1);
    for (int top = kMargin; index < lineCount(); ++index) {
        top += wrappedLines(index) * lineHeight;
        if (y < top)
            return index;
    }
    return lineCount() - 1;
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
    for (qsizetype i = verticalScrollBar()->value(); i < lineCount() && y < bottom; ++i) {
        QTextLayout layout(QString::fromUtf8(lineBytes(i)), font());
        layout.setCacheEnabled(true);
        const qreal height = layOutWrapped(layout, width, lineHeight) * lineHeight;
        const bool selected = i >= selFirst && i <= selLast && selFirst >= 0;
        if (selected) {
            painter.fillRect(QRectF(0, y, viewport()->width(), height), pal.brush(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            painter.setPen(pal.color(QPalette::Text));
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
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const bool following = followsEnd();
        updateScrollRange();
        if (following)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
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
    const qsizetype at = lineAt(event->position().toPoint().y());
    if (at < 0) {
        anchor_ = current_ = -1;
    } else if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0) {
        current_ = at;
    } else {
        anchor_ = current_ = at;
    }
    viewport()->update();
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
    current_ = lineAt(std::clamp(y, 0, std::max(0, viewport()->height() - 1)));
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(QStringLiteral("复制(&C)"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() >= 0);
    QAction *allAction = menu.addAction(QStringLiteral("全选(&A)"), this, &LogView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(lineCount() > 0);
    menu.exec(event->globalPos());
}

} // namespace tallydesk
