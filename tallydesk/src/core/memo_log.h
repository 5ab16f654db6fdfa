// A log shown in a LogView (Memo1, Memo3, Memo4) that may receive many texts
// per second. Each text becomes the view's next lines at once, its own
// "\r\n" breaks included; a sender that has UTF-8 at hand hands it over as
// it is. The view shows them (scroll range, following the end, repaint)
// about once per repaint of the screen, so a busy sender is not slowed down
// by one scroll-range update and repaint per text; flush() shows them at
// once.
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
    // Shows every text added so far now.
    void flush();
    // Empties the view.
    void clear();

private:
    LogView *memo_;
    QTimer *flushTimer_;
};

} // namespace tallydesk
