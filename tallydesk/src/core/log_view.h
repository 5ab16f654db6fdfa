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
// The vertical scroll bar counts lines, like a plain-text editor's: its
// value is the first line shown. A view scrolled to the end follows the new
// lines; one scrolled back stays where the operator put it. Selection is by
// whole lines (click, Shift+click, drag, Ctrl+A); Ctrl+C and the context
// menu copy the selected lines.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace tallydesk {

class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);

    // Appends the lines of `text`: "\n" and "\r\n" break lines, and the text
    // ends with a line break whether or not it has one of its own, so every
    // call starts a new line.
    void appendText(QStringView text);
    // The same for a text already in UTF-8.
    void appendUtf8(QByteArrayView text);
    // Appends as appendUtf8 does, but leaves the scroll range, the following
    // of the end and the repaint to the next showAdded(): a sender of many
    // texts in a row pays for them once.
    void addUtf8(QByteArrayView text);
    void showAdded();
    void clear();

    qsizetype lineCount() const { return static_cast<qsizetype>(starts_.size()); }
    QString line(qsizetype index) const;
    // Every line, each followed by "\n" except the last.
    QString toPlainText() const;

    void selectAll();
    // The selected lines, "\n" between them; empty when nothing is selected.
    QString selectedText() const;
    // Puts the selected lines on the clipboard.
    void copy();
    // The first and last selected line, or -1 and -1.
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;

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
    QByteArrayView lineBytes(qsizetype index) const;
    // Screen lines that line `index` takes when wrapped at the view's width.
    int wrappedLines(qsizetype index) const;
    // Scroll bar range: the last value shows the last line at the bottom.
    void updateScrollRange();
    // Whether the view is to follow the end once the range is next made:
    // it was at the end before the lines added since the last one.
    bool followsEnd();
    qsizetype lineAt(int y) const;

    // Copies `n` bytes of lines and a "\n" after them into the last block,
    // or a new one when they do not fit there (lines never straddle two
    // blocks); returns where they start in that block.
    qsizetype store(const char *bytes, qsizetype n);

    struct FreeBlockBytes {
        void operator()(char *bytes) const;
    };
    struct Block {
        std::unique_ptr<char[], FreeBlockBytes> bytes; // lines, each followed by "\n"
        qsizetype size = 0;
        qsizetype capacity = 0;
        qsizetype firstLine = 0; // index of its first line
    };
    std::vector<Block> blocks_;
    std::vector<qsizetype> starts_; // where each line begins in its block
    bool adding_ = false;          // lines added since the last showAdded()
    bool followAdded_ = false;     // the view was at the end before them
    qsizetype anchor_ = -1;        // selection: the line it started on
    qsizetype current_ = -1;       // and the line it reaches
};

} // namespace tallydesk
