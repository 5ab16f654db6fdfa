// A log shown in a memo (QPlainTextEdit) that may receive many texts per
// second. Each text becomes one paragraph whose own "\r\n" breaks are line
// separators, and a line break follows it: the memo shows, and gives back
// ("\n" in its plain text), the same lines as one append per text with a
// paragraph per line, for a third of the cost per text and of the memory,
// which counts in a log that is never trimmed. Texts reach the memo in
// batches, about once per repaint, so a busy sender is not slowed down by
// one layout pass per text; flush() shows them at once. The memo keeps no
// undo steps: its lines are the program's, not the operator's edits.
#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;
class QTimer;

namespace tallydesk {

class MemoLog : public QObject {
    Q_OBJECT

public:
    explicit MemoLog(QPlainTextEdit *memo);

    // Adds one text; the log breaks the line after it.
    void append(const QString &text);
    // Puts every waiting text into the memo now.
    void flush();
    // Empties the memo and drops the texts still waiting for it.
    void clear();

    QPlainTextEdit *memo() const { return memo_; }

private:
    QPlainTextEdit *memo_;
    QString pending_; // texts not yet in the memo, each after a line break but the first
    QTimer *flushTimer_;
};

} // namespace tallydesk
