#include "core/memo_log.h"

#include "core/log_view.h"

#include <QTimer>

namespace tallydesk {

namespace {
// How long a text may wait for the view: about one repaint of the screen.
constexpr int kFlushIntervalMs = 20;
} // namespace

MemoLog::MemoLog(LogView *memo) : QObject(memo), memo_(memo), flushTimer_(new QTimer(this))
{
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(kFlushIntervalMs);
    connect(flushTimer_, &QTimer::timeout, this, &MemoLog::flush);
}

void MemoLog::append(const QString &text)
{
    appendUtf8(text.toUtf8());
}

void MemoLog::appendUtf8(QByteArrayView text)
{
    memo_->addUtf8(text);
    if (!flushTimer_->isActive())
        flushTimer_->start();
}

void MemoLog::flush()
{
    flushTimer_->stop();
    // One scroll-range update and repaint for every text since the last.
    memo_->showAdded();
}

void MemoLog::clear()
{
    flushTimer_->stop();
    memo_->clear();
}

} // namespace tallydesk
