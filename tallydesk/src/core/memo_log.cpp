#include "core/memo_log.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace tallydesk {

namespace {
// How long a text may wait for the memo: about one repaint of the screen.
constexpr int kFlushIntervalMs = 20;
} // namespace

MemoLog::MemoLog(QPlainTextEdit *memo) : QObject(memo), memo_(memo), flushTimer_(new QTimer(this))
{
    // A log is not edited back: undoing would take the program's lines out
    // again, and the undo steps would grow with every line kept.
    memo_->document()->setUndoRedoEnabled(false);
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(kFlushIntervalMs);
    connect(flushTimer_, &QTimer::timeout, this, &MemoLog::flush);
}

void MemoLog::append(const QString &text)
{
    if (!pending_.isEmpty())
        pending_ += QLatin1Char('\n');
    // The text's "\r\n" breaks become line separators on the way in.
    const QStringView view(text);
    const QLatin1StringView crlf("\r\n");
    qsizetype from = 0;
    for (qsizetype at; (at = view.indexOf(crlf, from)) >= 0; from = at + 2) {
        pending_ += view.sliced(from, at - from);
        pending_ += QChar::LineSeparator;
    }
    pending_ += view.sliced(from);
    if (!flushTimer_->isActive())
        flushTimer_->start();
}

void MemoLog::flush()
{
    flushTimer_->stop();
    if (pending_.isEmpty())
        return;
    // The waiting paragraphs in one append: the same lines as one append
    // per text, with one layout pass instead of many.
    memo_->appendPlainText(pending_);
    pending_.clear();
}

void MemoLog::clear()
{
    flushTimer_->stop();
    pending_.clear();
    memo_->clear();
}

} // namespace tallydesk
