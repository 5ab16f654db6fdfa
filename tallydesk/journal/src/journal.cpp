#include <tallydesk/journal/journal.h>

#include "writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>

namespace tallydesk::journal {

QString KindName(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Collected:
        return QStringLiteral("collected");
    case RecordKind::Recovered:
        return QStringLiteral("recovered");
    case RecordKind::Uploaded:
        return QStringLiteral("uploaded");
    }
    return {};
}

StoreResult Journal::Ticket::wait()
{
    if (!state_)
        return {false, 0, QStringLiteral("记录未能保存：没有提交给记录库")};
    return state_->wait();
}

QString JournalOptions::defaultConsoleName()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("tallydesk") : host;
}

QString JournalOptions::defaultTradeSpillPath(const Location &location, const QString &consoleName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString console = consoleName.isEmpty() ? defaultConsoleName() : consoleName;
    const QByteArray digest =
        QCryptographicHash::hash((location.name() + QLatin1Char('\n') + console).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QDir(folder).absoluteFilePath(QStringLiteral("trade-spill-%1.sqlite").arg(QString::fromLatin1(digest)));
}

Journal::Journal(const Location &location, QObject *parent) : Journal(location, JournalOptions{}, parent) {}

Journal::Journal(const Location &location, const JournalOptions &options, QObject *parent)
    : QObject(parent),
      location_(location),
      consoleName_(options.consoleName.isEmpty() ? JournalOptions::defaultConsoleName() : options.consoleName),
      writer_(std::make_unique<Writer>(*this, location, consoleName_, options.tradeSpillPath))
{
}

Journal::~Journal() = default;

QString Journal::openError() const
{
    return writer_->openError();
}

Journal::Ticket Journal::store(std::vector<RecordRow> rows)
{
    Ticket ticket;
    ticket.state_ = writer_->store(std::move(rows));
    return ticket;
}

StoreResult Journal::storeNow(std::vector<RecordRow> rows)
{
    return store(std::move(rows)).wait();
}

void Journal::tradeApproved(const TradeRow &trade)
{
    writer_->approve(trade);
}

void Journal::tradeSettled(const TradeRow &trade, bool confirmed, const QDateTime &settledAt)
{
    writer_->settle(trade, confirmed, settledAt);
}

void Journal::flush()
{
    // An empty batch is written (or failed) with everything queued before it.
    store({}).wait();
}

Journal::Counters Journal::counters() const
{
    return writer_->counters();
}

} // namespace tallydesk::journal
