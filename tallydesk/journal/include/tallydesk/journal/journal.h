// The journal: every record the console collects, recovers or receives from
// an uploading terminal, and every online trade it approves, kept in a
// database reached through Qt SQL (an SQLite file by default).
//
// One writer thread owns the database connection. Callers on any thread hand
// it rows; it writes everything that is waiting in one transaction, so the
// record callbacks of several terminals share one commit, and then tells
// each caller how its rows fared. A caller that must not go on before its
// rows are stored (an upload is acknowledged only after its commit) waits on
// the ticket it got; trades are written without waiting.
//
// A database that cannot be opened, or a commit that fails, fails the rows
// of that transaction with the reason; the journal goes on trying with the
// next rows (opening again at most once a second). The journal never
// deletes or rewrites a file that is not one of its databases.
#pragma once

#include <tallydesk/journal/location.h>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tallydesk::journal {

enum class RecordKind { Collected, Recovered, Uploaded };
// "collected", "recovered", "uploaded": the `kind` column.
QString KindName(RecordKind kind);

// The fields the log lines show, decoded once so that a query needs no
// decoding. A record whose bytes do not decode has none of them.
struct DecodedFields {
    QString card;                        // card number text
    QString recordTime;                  // "YYYY-MM-DD HH:MM:SS", the record's own time
    std::optional<int64_t> amountCents;  // consumption
    std::optional<int64_t> balanceCents; // cash balance after the trade
    std::optional<int64_t> subsidyCents; // subsidy balance
    std::optional<int32_t> type;         // trade type
    std::optional<int32_t> cardCount;    // the card's trade counter
};

struct RecordRow {
    RecordKind kind = RecordKind::Uploaded;
    int32_t device = 0;            // the terminal's device number
    QString serial;                // uploading terminal's serial text; unused for the other kinds
    QByteArray raw;                // the record exactly as the library delivered it
    std::optional<DecodedFields> decoded;
};

// One approved trade request.
struct TradeRow {
    int32_t device = 0;     // device number of the sending terminal
    QString card;           // card number text
    int64_t amountCents = 0;
    int64_t balanceCents = 0;
    uint32_t serial = 0;    // the trade serial of the answer
    QString address;        // the request's sender address
    QDateTime requestedAt;  // when the request was approved
};

// The outcome of a transaction for one caller's rows.
struct StoreResult {
    bool ok = false;
    int stored = 0;   // rows added (an uploaded record already there is not added again)
    QString error;    // why it failed, for the operator
};

// How this console keeps its journal beyond where.
struct JournalOptions {
    // Every row says which console stored it (several may share one
    // database). Empty: the machine's host name.
    QString consoleName;
    // A local SQLite file that takes the trades waiting for a database that
    // cannot be written (a server that went away) once more of them wait
    // than memory should hold; they are written from it, oldest first, when
    // the database is back, also after a restart. Empty: none, and beyond
    // the backlog's limit the oldest trades are dropped.
    QString tradeSpillPath;

    // The machine's host name.
    static QString defaultConsoleName();
    // A spill file in the application's data folder, one per database and
    // console name (empty: the default name), so that two consoles on one
    // machine keep theirs apart.
    static QString defaultTradeSpillPath(const Location &location, const QString &consoleName = {});
};

class Journal : public QObject {
    Q_OBJECT

public:
    // Starts the writer thread and opens the database there (creating the
    // file and its schema, or migrating an older schema forward). The
    // constructor waits for the first opening, so openError() tells at once
    // whether it worked.
    explicit Journal(const Location &location, QObject *parent = nullptr);
    Journal(const Location &location, const JournalOptions &options, QObject *parent = nullptr);
    // Writes what is still queued (trades included), then stops the thread.
    ~Journal() override;

    const Location &location() const { return location_; }
    const QString &consoleName() const { return consoleName_; }
    // Empty once the database is open; otherwise why it could not be.
    QString openError() const;

    // A pending store: wait() blocks until the transaction that holds the
    // rows committed or failed.
    class Ticket {
    public:
        Ticket() = default;
        StoreResult wait();
        bool valid() const { return static_cast<bool>(state_); }

    private:
        friend class Journal;
        struct State;
        std::shared_ptr<State> state_;
    };

    // Queues records for the next transaction. Uploaded records carry their
    // terminal's serial text and are stored once per serial and content:
    // delivered again (after a crash between commit and acknowledgement),
    // they are not added a second time.
    Ticket store(std::vector<RecordRow> rows);
    // store() and wait().
    StoreResult storeNow(std::vector<RecordRow> rows);

    // Queues a trade approved now; it is open (unsettled) until settled.
    void tradeApproved(const TradeRow &trade);
    // Settles the oldest open trade of this console run with the same
    // address, device number, card number and serial: "交易成功" when
    // confirmed, "交易失败" when not.
    void tradeSettled(const TradeRow &trade, bool confirmed, const QDateTime &settledAt);

    // Blocks until everything queued so far has been written or failed.
    void flush();

    // What the writer has done so far (for a status line, and for the
    // tests, which see how many callers shared a transaction).
    struct Counters {
        int64_t commits = 0;       // transactions committed
        int64_t failedRounds = 0;  // transactions failed or not started (database not open)
        int64_t droppedTrades = 0; // trade operations dropped from a full backlog, oldest first
        int64_t spilledTrades = 0; // trade operations moved to the spill file
    };
    Counters counters() const;

signals:
    // Emitted (from the writer thread) when writing starts failing, with the
    // reason, and when it works again (`error` empty): once each, not once
    // per record or per attempt to reconnect. Also once when trades had to
    // be dropped.
    void healthChanged(const QString &error);

private:
    class Writer;
    Location location_;
    QString consoleName_;
    std::unique_ptr<Writer> writer_;
};

} // namespace tallydesk::journal
