// A log shown in a LogView (Memo1, Memo3, Memo4) that may receive many texts
// per second. Each text becomes the view's next lines, its own "\r\n" breaks
// included; a sender that has UTF-8 at hand hands it over as it is. Texts reach the view in batches, about once per repaint, so a
// busy sender is not slowed down by one scroll-range update and repaint per
// text; flush() shows them at once.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

namespace tallydesk {

class LogView;

class MemoLog : public QObject {
    Q_OBJECT

public:
    explicit MemoLog(LogView *memo);

    // Adds one text; the log breaks the line after it.
    void append(const QString &text);
    void appendUtf8(QByteArrayView text);
    // Puts every waiting text into the view now.
    void flush();
    // Empties the view and drops the texts still waiting for it.
    void clear();

private:
    LogView *memo_;
    QByteArray pending_; // texts not yet in the view, in UTF-8, "\n" between them
    bool waiting_ = false;
    QTimer *flushTimer_;
};

} // namespace tallydesk
