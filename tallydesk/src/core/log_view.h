// The view of a program log (Memo1, Memo3, Memo4): lines that the program
// appends, possibly hundreds of thousands per minute, and that the operator
// reads, scrolls, selects and copies but does not edit.
//
// A text document pays for every appended paragraph (fragments, blocks,
// formats, layout bookkeeping) and keeps it all in UTF-16. This view keeps
// the lines as one UTF-8 byte string with the offset of each line, and lays
// out only the lines it paints, wrapped at the view's width. Appending a line
// costs little more than copying its bytes, and a log of ASCII lines takes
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
    qsizetype lineAt(int y) const;

    QByteArray text_;              // every line's bytes, each followed by "\n"
    std::vector<qsizetype> starts_; // where each line begins in text_
    qsizetype anchor_ = -1;        // selection: the line it started on
    qsizetype current_ = -1;       // and the line it reaches
};

} // namespace tallydesk
