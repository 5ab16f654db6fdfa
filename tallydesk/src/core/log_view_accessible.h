// What assistive technology (a screen reader through AT-SPI) reads of a
// LogView: a read-only multi-line text, presented as Qt presents a
// read-only QPlainTextEdit (EditableText, readOnly, multiLine). The text is
// the note about lines that left (if any) and the kept lines, "\n" between
// them; the selection is the selected lines; the cursor stands at the end,
// where new lines come.
//
// A log may hold hundreds of thousands of lines, so nothing here builds the
// whole text unless asked for all of it: the length is the view's running
// count, and a line or a character at an offset is found through the
// blocks' counts and the lines of one block.
#pragma once

#include <QAccessibleWidget>

namespace tallydesk {

class LogView;

class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView *view);

    // Makes every LogView answer with this interface; does it once however
    // often it is called.
    static void installFactory();
    // Whether assistive technology listens, so that the views tell it of
    // their changes; an ordinary run pays nothing for them.
    static bool isActive();
    // Tells assistive technology of a change of a view.
    static void notify(QAccessibleEvent *event);
    // Tests receive the changes here, as assistive technology would (Qt
    // passes them on only while the platform's accessibility is active,
    // which an offscreen test cannot make it); nullptr ends it.
    using EventSink = void (*)(QAccessibleEvent *event);
    static void setEventSinkForTests(EventSink sink);
    // The selected lines as offsets into the text; the cursor twice when
    // nothing is selected.
    static void selectionOffsets(const LogView *view, int *start, int *end);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    // The lines are the text: the viewport and scroll bars are not shown
    // as children of their own.
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    LogView *view() const;
    // The piece of the text that `offset` is in, cut at boundaries of
    // `type`, and where it starts and ends: a line with its "\n", or a
    // character, word or sentence within one line.
    QString pieceAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;
    // Selects the lines that the text from `start` to `end` touches.
    void selectOffsets(int start, int end);
};

} // namespace tallydesk
