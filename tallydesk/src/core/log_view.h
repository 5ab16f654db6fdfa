// The view of a program log (Memo1, Memo3, Memo4): lines that the program
// appends, possibly hundreds of thousands per minute, and that the operator
// reads, scrolls, selects and copies but does not edit.
//
// A text document pays for every appended paragraph (fragments, blocks,
// formats, layout bookkeeping) and keeps it all in UTF-16. This view keeps
// the lines in UTF-8, back to back in blocks that never move once made, with
// the offset of each line, and lays out only the lines it paints, wrapped at
// the view's width. Appending a line costs little more than copying its
// bytes once (a single growing array would be copied again at every growth
// and leave its old copies in the heap), and a log of ASCII lines takes
// about a byte per character.
//
// The view keeps at most lineLimit() lines: older ones leave from the top,
// and a block is freed as soon as its last line has left, so a flood of
// lines takes memory in proportion to the limit, not to the flood. The
// records themselves are kept elsewhere (the journal); the view says, in a
// note above its first line, how many lines left it.
//
// The vertical scroll bar counts rows, like a plain-text editor's lines:
// the note (when there is one) and then the lines; its value is the first
// row shown. A view scrolled to the end follows the new lines; one scrolled
// back keeps showing the same lines while older ones leave. Selection is by
// whole lines (click, Shift+click, drag, Ctrl+A); Ctrl+C and the context
// menu copy the selected lines.
//
// Assistive technology reads the view as a read-only multi-line text (see
// log_view_accessible.h): the note and the lines, "\n" between them.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace tallydesk {

class LogViewAccessible;

class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr qsizetype kDefaultLineLimit = 200'000;
    // The limit of views made from now on (the console's --log-lines sets it
    // before its window is made). At least one line is kept.
    static void setDefaultLineLimit(qsizetype lines);
    static qsizetype defaultLineLimit();

    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // Appends the lines of `text`: "\n" and "\r\n" break lines, and the text
    // ends with a line break whether or not it has one of its own, so every
    // call starts a new line. Bytes that are not UTF-8 are kept as U+FFFD.
    void appendText(QStringView text);
    // The same for a text already in UTF-8.
    void appendUtf8(QByteArrayView text);
    // Appends as appendUtf8 does, but leaves the scroll range, the following
    // of the end and the repaint to the next showAdded(): a sender of many
    // texts in a row pays for them once. Lines beyond the limit leave at
    // once, so memory never waits for showAdded().
    void addUtf8(QByteArrayView text);
    void showAdded();
    // Empties the view, the count of lines that left it included.
    void clear();

    // Lines kept at most; a lower limit drops the lines beyond it at once.
    void setLineLimit(qsizetype lines);
    qsizetype lineLimit() const { return limit_; }
    // Lines that left the top since the view was made or last cleared.
    qsizetype droppedLines() const { return dropped_; }
    // The note above the first line, "（已移除较早的N行）"; empty while no
    // line has left.
    QString droppedNote() const;

    // The kept lines, 0 being the oldest kept (the note is not one of them).
    qsizetype lineCount() const { return added_ - dropped_; }
    QString line(qsizetype index) const;
    // The note (if any) and every line, "\n" between them.
    QString toPlainText() const;

    void selectAll();
    // The selected lines, "\n" between them; empty when nothing is selected.
    QString selectedText() const;
    // Puts the selected lines on the clipboard.
    void copy();
    // The first and last selected line, or -1 and -1.
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;

    // Shows `action` in the context menu, after the view's own actions and
    // a separator (a page's "导出CSV…"). The view does not own it; an
    // action deleted later leaves the menu.
    void addMenuAction(QAction *action);
    // The context menu as the view shows it, owned by the caller.
    QMenu *createStandardContextMenu(QWidget *parent = nullptr);

    // Bytes held for the lines and their offsets.
    qsizetype memoryBytes() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class LogViewAccessible;

    struct FreeBlockBytes {
        void operator()(char *bytes) const;
    };
    // Lines back to back, each followed by "\n"; a line never straddles two
    // blocks.
    struct Block {
        std::unique_ptr<char[], FreeBlockBytes> bytes;
        qsizetype size = 0;
        qsizetype capacity = 0;
        qsizetype firstLine = 0;       // number of its first line (counted from the first ever added)
        qsizetype utf16 = 0;           // UTF-16 code units of its kept lines, "\n"s included
        std::vector<qsizetype> starts; // where each of its lines begins
    };

    // Rows are what the view shows and assistive technology reads: the
    // note, while there is one, then the kept lines.
    qsizetype noteRows() const { return dropped_ > 0 ? 1 : 0; }
    qsizetype rowCount() const { return noteRows() + lineCount(); }
    QString rowText(qsizetype row) const;
    // The block holding line `number` (counted from the first ever added).
    const Block &blockOf(qsizetype number) const;
    QByteArrayView lineBytes(qsizetype index) const;
    // Length of the text in UTF-16 code units, without building it.
    qsizetype textLength() const;
    // Where row `row` starts in the text; the row at `offset` and where it
    // starts.
    qsizetype rowOffset(qsizetype row) const;
    std::pair<qsizetype, qsizetype> rowAtOffset(qsizetype offset) const;
    // Screen lines that row `row` takes when wrapped at the view's width.
    int wrappedLines(qsizetype row) const;
    // Scroll bar range: the last value shows the last row at the bottom.
    void updateScrollRange();
    // Notes, before the first of a run of changes, whether the view was at
    // the end, so showAdded() knows whether to follow.
    void beginAdding();
    // Whether the view is to follow the end once the range is next made:
    // it was at the end before the lines added since the last one.
    bool followsEnd();
    qsizetype rowAt(int y) const;
    void setSelection(qsizetype anchor, qsizetype current);

    // Copies `n` bytes of lines and a "\n" after them into the last block,
    // or a new one when they do not fit there; returns where they start in
    // that block.
    qsizetype store(const char *bytes, qsizetype n);
    // Drops the oldest lines beyond the limit.
    void dropBeyondLimit();

    // Tells assistive technology what changed since it was last told: the
    // lines that left the top and the note, then the lines added.
    void tellAddedAndDropped();
    // The text as assistive technology was last told it.
    QString toldText() const;

    std::deque<Block> blocks_;
    qsizetype limit_;
    qsizetype added_ = 0;       // lines added since the view was made or cleared
    qsizetype dropped_ = 0;     // of them, those that left the top
    qsizetype keptBytes_ = 0;   // bytes of the kept lines
    qsizetype keptUtf16_ = 0;   // UTF-16 code units of the kept lines, each with its "\n"
    qsizetype lastCapacity_ = 0; // of the last block made, which the next one doubles
    bool adding_ = false;       // lines added since the last showAdded()
    bool followAdded_ = false;  // the view was at the end before them
    qsizetype anchor_ = -1;     // selection: the line it started on (counted as firstLine)
    qsizetype current_ = -1;    // and the line it reaches
    // What assistive technology was last told: lines [toldFirst_,
    // toldEnd_), and the told lines that have left since, each with "\n".
    qsizetype toldFirst_ = 0;
    qsizetype toldEnd_ = 0;
    QString toldGone_;
    QList<QPointer<QAction>> menuActions_;
};

} // namespace tallydesk
