// Makes a journal database of N uploaded records for the start-up guard
// (bench/console_startup.sh): the rows go through the journal itself
// (tallydesk_journal, its schema, its writer) exactly as the upload page
// hands them over (UploadedRow), for records generated as four emulated
// terminals make them. Nothing else is in the file.
//
//   journal_fill FILE [records]      (default 1000000)
//
// FILE must not exist yet: the start-up guard keeps the file it made and
// makes it again only when it is missing.

#include "core/record_rows.h"

#include <tallydesk/journal/journal.h>
#include <tarnwick.h>

#include "record_store.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: journal_fill FILE [records]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const long records = argc == 3 ? std::atol(argv[2]) : 1'000'000;
    if (records < 1) {
        std::fprintf(stderr, "journal_fill: records: a number from 1 on\n");
        return 2;
    }
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "journal_fill: %s exists already\n", argv[1]);
        return 1;
    }
    QCoreApplication app(argc, argv);
    namespace journal = tallydesk::journal;
    journal::Journal store(*journal::Location::parse(QStringLiteral("sqlite:") + path));
    if (!store.openError().isEmpty()) {
        std::fprintf(stderr, "journal_fill: %s\n", qPrintable(store.openError()));
        return 1;
    }

    // Four terminals upload in turn, a frame of 16 records each; the
    // journal takes them 8,192 rows per ticket, at most four tickets ahead
    // of their commits.
    constexpr int kTerminals = 4;
    constexpr long kFrame = 16;
    constexpr std::size_t kRowsPerTicket = 8192;
    tarnwick::emulator::RecordStore generators[kTerminals];
    QString serials[kTerminals];
    for (int t = 0; t < kTerminals; ++t)
        serials[t] = QStringLiteral("TW%1%2").arg(TARNWICK_MODEL_T10, 2, 10, QLatin1Char('0')).arg(71 + t, 8, 10,
                                                                                                  QLatin1Char('0'));
    std::deque<journal::Journal::Ticket> tickets;
    std::vector<journal::RecordRow> rows;
    long made = 0, stored = 0;
    bool ok = true;
    auto settle = [&](journal::Journal::Ticket &ticket) {
        const journal::StoreResult result = ticket.wait();
        stored += result.stored;
        if (!result.ok) {
            std::fprintf(stderr, "journal_fill: %s\n", qPrintable(result.error));
            ok = false;
        }
    };
    for (int t = 0; made < records && ok; t = (t + 1) % kTerminals) {
        const long n = std::min(kFrame, records - made);
        tarnwick::emulator::RecordStore &generator = generators[t];
        generator.Generate(static_cast<std::size_t>(n), TARNWICK_MODEL_T10, static_cast<uint32_t>(71 + t));
        for (long i = 0; i < n; ++i) {
            TConsumeRecord record;
            std::memcpy(&record, generator.At(static_cast<std::size_t>(i)), sizeof record);
            rows.push_back(tallydesk::UploadedRow(71 + t, serials[t], record));
        }
        generator.Clear();
        made += n;
        if (rows.size() >= kRowsPerTicket || made == records) {
            tickets.push_back(store.store(std::move(rows)));
            rows = {};
            if (tickets.size() > 4) {
                settle(tickets.front());
                tickets.pop_front();
            }
        }
    }
    for (journal::Journal::Ticket &ticket : tickets)
        settle(ticket);
    std::printf("journal_fill: %ld uploaded records stored in %s\n", stored, argv[1]);
    return ok && stored == records ? 0 : 1;
}
