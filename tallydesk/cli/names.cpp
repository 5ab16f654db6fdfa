// names totals / read / download / delete / clear: the terminal's name
// lists, with the console's calls, field limits and entry contents
// (core/name_entries). Lists travel as CSV files: UTF-8 (written with a
// byte-order mark, read with or without one), RFC 4180 quoting, CRLF, a
// header row "list,card,name,physical" and one entry per row.

#include "commands.h"

#include "core/name_entries.h"
#include "core/sdk.h"
#include "core/text_codec.h"

#include <tallydesk/journal/csv_export.h>

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace tallydesk::cli {

namespace {

using journal::CsvLine;

// The four column names serve four roles: the header row `names read` writes, the header `names
// download` recognises and drops, the keys of each entry in the JSON result, and (by its size) the
// exact column count checkRow demands.
const QStringList kHeader{QStringLiteral("list"), QStringLiteral("card"), QStringLiteral("name"),
                          QStringLiteral("physical")};

// A list as the CSV names it: the word `names read` writes, or the page's
// own caption; `names download` also takes the code.
struct ListName {
    // The list type code the library calls take; listOfCode and listOfText map between it and the
    // two names.
    int32_t code;
    QString word;
    QString caption;
};

// The order here is the order countsByList reports lists in; codes 2, 3 and 4 are given as plain
// numbers, the others by their names:: constants.
const std::array<ListName, 6> &listNames()
{
    static const std::array<ListName, 6> lists{{
        {names::kBlackList, QStringLiteral("black"), QStringLiteral("黑名单")},
        {names::kWhiteList, QStringLiteral("white"), QStringLiteral("白名单")},
        {2, QStringLiteral("attendance-access"), QStringLiteral("考勤门禁白名单")},
        {3, QStringLiteral("access"), QStringLiteral("门禁名单")},
        {4, QStringLiteral("attendance"), QStringLiteral("考勤名单")},
        {names::kAllowanceList, QStringLiteral("allowance"), QStringLiteral("补贴名单")},
    }};
    return lists;
}

// Gives nullptr for a code outside the six; the callers that take ->word on the result only pass
// codes that came through listOfText, were checked in readEntries, or are the white or black list.
const ListName *listOfCode(int32_t code)
{
    for (const ListName &list : listNames())
        if (list.code == code)
            return &list;
    return nullptr;
}

// Matches the word in any case, the caption exactly, or the code as QString::number writes it, so
// "12" can match but "012" or " 1" never does; callers trim the text first.
const ListName *listOfText(const QString &text)
{
    for (const ListName &list : listNames())
        if (text.compare(list.word, Qt::CaseInsensitive) == 0 || text == list.caption ||
            text == QString::number(list.code))
            return &list;
    return nullptr;
}

// The text in code page 936, or nothing when a character has no GBK form
// (the encoder would put '?' in its place).
std::optional<QByteArray> gbkBytes(const QString &text)
{
    // Round-trip test: the encoder puts '?' for a character it cannot write, so decoding no longer
    // gives the input; text that already holds '?' still passes.
    QByteArray bytes = toCp936(text);
    if (fromCp936(bytes) != text)
        return std::nullopt;
    return bytes;
}

// What is wrong with a card number, or nothing: the terminal takes 1 to 19
// bytes of code page 936 text on one line.
std::optional<QString> cardFault(const QString &card)
{
    // The checks run in order and only the first fault is reported: empty, control characters (tab
    // and line breaks included, since a card is one line), no GBK form, then the byte limit.
    if (card.isEmpty())
        return QStringLiteral("the card number is empty");
    if (std::any_of(card.begin(), card.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }))
        return QStringLiteral("the card number \"%1\" holds a control character").arg(card);
    const auto bytes = gbkBytes(card);
    if (!bytes)
        return QStringLiteral("the card number \"%1\" holds a character that GBK cannot write").arg(card);
    // The limit counts GBK bytes, not characters: a Chinese character takes two.
    if (bytes->size() > names::kCardNoMax)
        return QStringLiteral("the card number \"%1\" takes %2 bytes, at most %3")
            .arg(card)
            .arg(bytes->size())
            .arg(names::kCardNoMax);
    return std::nullopt;
}

// Unlike cardFault, an empty name passes and only the zero character is refused among control
// characters.
std::optional<QString> nameFault(const QString &name)
{
    if (name.contains(QChar(0)))
        return QStringLiteral("the name holds a zero character");
    const auto bytes = gbkBytes(name);
    if (!bytes)
        return QStringLiteral("the name \"%1\" holds a character that GBK cannot write").arg(name);
    if (bytes->size() > names::kNameMax)
        return QStringLiteral("the name \"%1\" takes %2 bytes in GBK, at most %3 (a Chinese character takes two)")
            .arg(name)
            .arg(bytes->size())
            .arg(names::kNameMax);
    return std::nullopt;
}

// One entry of a file to download, checked.
struct FileEntry {
    int line = 0; // where its row starts
    int32_t code = 0;
    QString card;
    QString name;
    uint32_t physicalCard = 0; // allowance list only; 0 when the column is empty
};

// One row of a CSV file: its fields and the line it starts on.
struct CsvRow {
    int line = 0;
    QStringList fields;
};

// Splits RFC 4180 text into rows (CRLF or LF; a quoted field may hold
// commas, doubled quotes and line breaks). Blank lines are skipped. Faults
// are added to `faults` with their line.
std::vector<CsvRow> splitCsv(const QString &text, QStringList &faults)
{
    // A single pass with a small state machine; `line` counts every line break, inside quotes too,
    // while row.line stays where the current row began, so faults inside a row name the line they
    // sit on.
    std::vector<CsvRow> rows;
    CsvRow row;
    QString field;
    int line = 1;
    bool quoted = false;      // inside a quoted field
    bool afterQuote = false;  // a quoted field ended; a comma or line end must follow
    bool rowBroken = false;   // a fault was found in this row
    bool rowHasText = false;  // anything at all on the row, even an empty quoted field
    row.line = 1;
    // Closes the current row: the last field is added, and the row is kept unless a fault broke it
    // or the line was blank. A line holding only "" is kept as one empty field; an empty line is
    // dropped.
    const auto endRow = [&] {
        row.fields << field;
        if (!rowBroken && (rowHasText || row.fields.size() > 1))
            rows.push_back(row);
        row = CsvRow{};
        field.clear();
        afterQuote = rowBroken = rowHasText = false;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                // A doubled quote inside quotes is one literal quote: "a""b" gives a"b.
                if (i + 1 < size && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                // A line break inside quotes belongs to the field and does not end the row.
                if (c == u'\n')
                    ++line;
                field += c;
            }
            continue;
        }
        // Only the CR of a CRLF is dropped; a lone CR elsewhere stays in the field text.
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
            continue; // the CR of a CRLF
        if (c == u'\n') {
            endRow();
            row.line = ++line;
            continue;
        }
        // Commas and line ends are handled before the broken-row test, so a broken row still ends
        // at its next unquoted line break and the rows after it are read normally.
        if (c == u',') {
            row.fields << field;
            field.clear();
            afterQuote = false;
            rowHasText = true;
            continue;
        }
        // After a fault the rest of the row is skipped, quotes included, so only one fault is
        // reported per row.
        if (rowBroken)
            continue;
        // Text after a closed quote, as in "ab"c, is refused rather than joined to the field.
        if (afterQuote) {
            faults << QStringLiteral("line %1: text after the closing quote of a field").arg(line);
            rowBroken = true;
            continue;
        }
        if (c == u'"') {
            // A quote is only taken as opening a field at its very start: ab"c is refused, and so
            // is a space before the quote, since the space is already in the field.
            if (!field.isEmpty()) {
                faults << QStringLiteral("line %1: a quote inside a field that does not start with one (quote "
                                         "the whole field and double the quote)")
                              .arg(line);
                rowBroken = true;
                continue;
            }
            quoted = true;
            rowHasText = true;
            continue;
        }
        field += c;
        rowHasText = true;
    }
    // An unclosed quote ends the parse with the rows found so far; the row it opened is dropped,
    // and the fault names the line where that row began.
    if (quoted) {
        faults << QStringLiteral("line %1: a quoted field is not closed before the end of the file").arg(row.line);
        return rows;
    }
    // Ends the last row when the file has no final line break; when it has one, this row is blank
    // and endRow drops it.
    endRow();
    return rows;
}

// The file's text: UTF-8 with or without a byte-order mark. Lines that are
// not UTF-8 are faults.
QString decodeFile(const QByteArray &bytes, QStringList &faults)
{
    // A byte-order mark is dropped only at the very start of the file.
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    QString text;
    text.reserve(rest.size());
    int line = 1;
    while (!rest.isEmpty()) {
        // Decoded one line at a time with a fresh stateless decoder, so a fault names its own line
        // and a bad byte does not spill into the next one; no UTF-8 sequence contains the byte
        // 0x0A, so splitting at it never cuts a character.
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView piece = end < 0 ? rest : rest.first(end + 1);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        text += utf8.decode(piece);
        if (utf8.hasError())
            faults << QStringLiteral("line %1: not UTF-8 text (save the file as UTF-8)").arg(line);
        rest = rest.sliced(piece.size());
        ++line;
    }
    return text;
}

// Checks one row; adds its faults, or gives the entry.
std::optional<FileEntry> checkRow(const CsvRow &row, QStringList &faults)
{
    const auto fault = [&](const QString &why) { faults << QStringLiteral("line %1: %2").arg(row.line).arg(why); };
    // The column count must be exact; past that, every field is checked and all of the row's
    // faults are reported together through `ok`.
    if (row.fields.size() != kHeader.size()) {
        fault(QStringLiteral("%1 columns, %2 expected (list type, card number, name, physical card number)")
                  .arg(row.fields.size())
                  .arg(kHeader.size()));
        return std::nullopt;
    }
    FileEntry entry;
    entry.line = row.line;
    bool ok = true;
    // Only the list and physical columns are trimmed: spaces in a card number or name are part of
    // it and count toward its byte limit.
    const QString listText = row.fields[0].trimmed();
    const ListName *list = listOfText(listText);
    if (!list) {
        fault(QStringLiteral("unknown list type \"%1\" (black, white, attendance-access, access, attendance, "
                             "allowance, the console's names of the lists, or the codes 0 to 4 and 12)")
                  .arg(listText));
        ok = false;
    } else {
        entry.code = list->code;
    }
    entry.card = row.fields[1];
    if (const auto why = cardFault(entry.card)) {
        fault(*why);
        ok = false;
    }
    entry.name = row.fields[2];
    if (const auto why = nameFault(entry.name)) {
        fault(*why);
        ok = false;
    }
    const QString physical = row.fields[3].trimmed();
    if (!physical.isEmpty()) {
        // Digits only, so "+5" or "1e3" is no number; toULongLong clears `number` when the value
        // overflows 64 bits, and 4294967296 parses but is refused as over UINT32_MAX.
        bool number = std::all_of(physical.begin(), physical.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const qulonglong value = number ? physical.toULongLong(&number) : 0;
        // A value on a list other than allowance is reported as such even when it is no number;
        // when the list type is unknown, the number check runs instead.
        if (list && list->code != names::kAllowanceList) {
            fault(QStringLiteral("a physical card number is taken for the allowance list only; leave it empty for "
                                 "the %1 list")
                      .arg(list->word));
            ok = false;
        } else if (!number || value > UINT32_MAX) {
            fault(QStringLiteral("the physical card number \"%1\" is not a decimal number from 0 to %2")
                      .arg(physical)
                      .arg(UINT32_MAX));
            ok = false;
        } else {
            entry.physicalCard = static_cast<uint32_t>(value);
        }
    }
    if (!ok)
        return std::nullopt;
    return entry;
}

// Reads and checks the whole file: every fault with its line, and the
// entries only when there is none.
std::vector<FileEntry> readNamesFile(const std::string &path)
{
    const QString fileName = QString::fromStdString(path);
    QFile file(fileName);
    // "-" reads standard input. This runs inside the download callback during parsing, so a
    // ValidationError thrown here ends the program with exit 2 before any terminal is opened.
    const bool opened = path == "-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened)
        throw CLI::ValidationError("names download", "cannot read " + path + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();

    QStringList faults;
    const QString text = decodeFile(bytes, faults);
    std::vector<FileEntry> entries;
    // UTF-8 faults stop the checking here, since the text they leave cannot be trusted to split
    // into the right rows.
    if (faults.isEmpty()) {
        std::vector<CsvRow> rows = splitCsv(text, faults);
        // The header row that `names read` writes.
        const auto sameWord = [](const QString &header, const QString &field) {
            return header.compare(field.trimmed(), Qt::CaseInsensitive) == 0;
        };
        // The first row is dropped only when all four fields match the header names, trimmed and
        // in any case; a header with other names is checked as an entry and reported as an unknown
        // list type.
        if (!rows.empty() && rows.front().fields.size() == kHeader.size() &&
            std::equal(kHeader.begin(), kHeader.end(), rows.front().fields.begin(), sameWord))
            rows.erase(rows.begin());
        // A card twice in one list: the terminal would keep the later row only.
        std::map<std::pair<int32_t, QString>, int> firstLine;
        for (const CsvRow &row : rows) {
            auto entry = checkRow(row, faults);
            if (!entry)
                continue;
            // try_emplace keeps the first line for the key, so each later copy is reported against
            // that first line.
            const auto [at, fresh] = firstLine.try_emplace({entry->code, entry->card}, entry->line);
            if (!fresh) {
                faults << QStringLiteral("line %1: card \"%2\" is already on line %3 for the %4 list")
                              .arg(entry->line)
                              .arg(entry->card)
                              .arg(at->second)
                              .arg(listOfCode(entry->code)->word);
                continue;
            }
            entries.push_back(std::move(*entry));
        }
        // With no faults and no entries (for instance a file holding only the header), this is
        // still refused, so a download always writes something.
        if (faults.isEmpty() && entries.empty())
            faults << QStringLiteral("the file holds no entries");
    }
    if (!faults.isEmpty())
        throw CLI::ValidationError("names download",
                                   QStringLiteral("%1: %2 fault(s); nothing was written to any terminal:\n  %3")
                                       .arg(fileName)
                                       .arg(faults.size())
                                       .arg(faults.join(QStringLiteral("\n  ")))
                                       .toStdString());
    return entries;
}

// Lists in listNames order, leaving out lists with no count: {black 2, allowance 1} gives "black
// 2, allowance 1".
QString countsByList(const std::map<int32_t, int> &counts)
{
    QStringList parts;
    for (const ListName &list : listNames())
        if (const auto it = counts.find(list.code); it != counts.end())
            parts << QStringLiteral("%1 %2").arg(list.word).arg(it->second);
    return parts.join(QStringLiteral(", "));
}

Operation downloadEntries(std::shared_ptr<const std::vector<FileEntry>> entries)
{
    // Every terminal's run shares the one checked vector, which is only read from here on.
    return [entries](Session &session) {
        std::map<int32_t, int> written;
        const auto total = static_cast<int>(entries->size());
        const auto done = [&](int count) {
            const QString written = QStringLiteral("%1 of %2 entries were written").arg(count).arg(total);
            if (count == 0)
                return written;
            const int lastLine = (*entries)[static_cast<std::size_t>(count - 1)].line;
            return written + QStringLiteral(" (through line %1)").arg(lastLine);
        };
        for (int i = 0; i < total; ++i) {
            // Checked before each entry, so an interruption reports exactly the entries already
            // written.
            if (session.stopping())
                return session.interruptedAfter(done(i));
            const FileEntry &entry = (*entries)[static_cast<std::size_t>(i)];
            // The library takes an array of a whole page; one entry is sent
            // per call, so that a refusal names its line.
            std::array<TNameListRecord, TARNWICK_PAGE_RECORDS> page;
            // The page is zeroed and only its first record filled; the call is told one record.
            std::memset(page.data(), 0, sizeof page);
            page[0] = names::entryToDownload(entry.code, toCp936(entry.card), toCp936(entry.name), entry.physicalCard);
            const CallTimer timer;
            if (!sdk().DownLoadNameList(session.handle(), 1, page.data()).succeeded()) {
                Outcome failed = session.callFailed("DownLoadNameList", timer.elapsedMs());
                failed.error = QStringLiteral("line %1: %2; %3, none after it")
                                   .arg(entry.line)
                                   .arg(failed.error, done(i));
                return failed;
            }
            // Per-list counts for the summary; on success they add up to `total`.
            ++written[entry.code];
        }
        QJsonObject byList;
        for (const auto &[code, count] : written)
            byList.insert(listOfCode(code)->word, count);
        return Outcome::success(QStringLiteral("%1 entries written (%2)").arg(total).arg(countsByList(written)),
                                QJsonObject{{QStringLiteral("written"), total}, {QStringLiteral("lists"), byList}});
    };
}

// An entry read back, as its CSV row.
struct ReadEntry {
    int32_t code = 0;
    QString card;
    QString name;
    QString physical;
};

// The physical card number column of an allowance entry: the decimal value
// that `names download` takes, empty for none (stored as 0); a stored text
// that is no such number is given as it is.
QString physicalColumn(const TNameListRecord &entry)
{
    // The stored field is decoded first: empty stays empty, text that physicalCardValue cannot
    // read is shown as it is, and 0 reads back empty, just as download takes an empty column as 0.
    const QString stored = fromCp936Field(entry.PhysicalCardNo);
    if (stored.isEmpty())
        return {};
    const auto value = names::physicalCardValue(stored);
    if (!value)
        return stored;
    return *value == 0 ? QString() : QString::number(*value);
}

// Where `names read` writes its CSV. One file takes one terminal's lists
// (a run of several terminals with one file is refused before it starts).
class ReadTarget {
public:
    // "": no file (the entries go into the result); "-": standard output.
    explicit ReadTarget(std::string path) : path_(std::move(path)) {}

    // True for "-" as well: standard output counts as a file target, so the CSV goes there instead
    // of into the JSON result.
    bool isFile() const { return !path_.empty(); }
    QString description() const
    {
        return path_ == "-" ? QStringLiteral("standard output") : QString::fromStdString(path_);
    }
    // Writes the whole text (a file is never left with part of the lists);
    // false with the reason when it could not.
    bool write(const QByteArray &csv, QString &error)
    {
        return writeWholeOutput(QString::fromStdString(path_), csv, error);
    }

private:
    std::string path_;
};

Operation readEntries(std::shared_ptr<ReadTarget> target)
{
    // Pages through the terminal's store: `first` is the index of the next entry to ask for,
    // deleted entries included, and the loop ends on the first successful read that delivers
    // nothing.
    return [target](Session &session) {
        std::vector<ReadEntry> entries;
        int deleted = 0;
        int failedInRow = 0;
        int32_t first = 0;
        const QString notWritten = target->isFile()
                                       ? QStringLiteral(" (%1 was not written)").arg(target->description())
                                       : QString();
        for (;;) {
            // Checked before every read, failed retries included; an interruption never writes the
            // target.
            if (session.stopping())
                return session.interruptedAfter(
                    QStringLiteral("reading %1 entries%2").arg(entries.size() + deleted).arg(notWritten));
            std::array<TNameListRecord, TARNWICK_PAGE_RECORDS> page;
            std::memset(page.data(), 0, sizeof page);
            int32_t count = TARNWICK_PAGE_RECORDS;
            const CallTimer timer;
            if (!sdk().ReadDeviceListCard(session.handle(), first, &count, page.data()).succeeded()) {
                // The same page again: a read that skipped it would lose its entries.
                if (++failedInRow < names::kMaxFailedReads)
                    continue;
                Outcome failed = session.callFailed("ReadDeviceListCard", timer.elapsedMs());
                failed.error += QStringLiteral(" at entry %1, %2 times in a row%3")
                                    .arg(first + 1)
                                    .arg(failedInRow)
                                    .arg(notWritten);
                return failed;
            }
            failedInRow = 0;
            // Never more entries than the array holds, whatever count came back.
            const int32_t delivered = std::clamp<int32_t>(count, 0, TARNWICK_PAGE_RECORDS);
            if (delivered == 0)
                break;
            for (int32_t i = 0; i < delivered; ++i) {
                const TNameListRecord &entry = page[static_cast<std::size_t>(i)];
                const names::StoredCode stored = names::storedCode(entry.ListType);
                // One entry with an unknown type ends the whole read, so every entry kept has a
                // list word for its CSV row and JSON object.
                if (!listOfCode(stored.code))
                    return Outcome::failure(QStringLiteral("entry %1 has the list type %2, which names no list%3")
                                                .arg(first + i + 1)
                                                .arg(entry.ListType)
                                                .arg(notWritten));
                // A deleted entry is no longer on its list.
                if (stored.deleted) {
                    ++deleted;
                    continue;
                }
                entries.push_back({stored.code, fromCp936Field(entry.CardNo), fromCp936Field(entry.Name),
                                   stored.code == names::kAllowanceList ? physicalColumn(entry) : QString()});
            }
            // Bounds the loop when a terminal keeps delivering pages: more than kMaxRows entries,
            // counting deleted ones, or a `first` that would overflow int32 ends the read as a
            // failure.
            if (entries.size() + static_cast<std::size_t>(deleted) >= static_cast<std::size_t>(names::kMaxRows) ||
                first > INT32_MAX - delivered)
                return Outcome::failure(
                    QStringLiteral("the terminal gave more than %1 entries%2").arg(names::kMaxRows).arg(notWritten));
            first += delivered;
        }

        std::map<int32_t, int> counts;
        for (const ReadEntry &entry : entries)
            ++counts[entry.code];
        QString text = QStringLiteral("%1 entries").arg(entries.size());
        if (!counts.empty())
            text += QStringLiteral(" (%1)").arg(countsByList(counts));
        if (deleted > 0)
            text += QStringLiteral("; %1 deleted entries left out").arg(deleted);
        QJsonObject result{{QStringLiteral("entries"), static_cast<int>(entries.size())},
                           {QStringLiteral("deletedLeftOut"), deleted}};

        // Without --out, the entries go into the result as objects keyed by the header names; the
        // text line carries only the counts.
        if (!target->isFile()) {
            QJsonArray rows;
            for (const ReadEntry &entry : entries)
                rows.append(QJsonObject{{kHeader[0], listOfCode(entry.code)->word},
                                        {kHeader[1], entry.card},
                                        {kHeader[2], entry.name},
                                        {kHeader[3], entry.physical}});
            result.insert(QStringLiteral("list"), rows);
            return Outcome::success(text, result);
        }
        // Byte-order mark, header and CRLF line ends, as decodeFile and splitCsv read them back,
        // so a file from `names read` can be given to `names download` as it is.
        QByteArray csv = "\xEF\xBB\xBF" + CsvLine(kHeader).toUtf8() + "\r\n";
        for (const ReadEntry &entry : entries)
            csv += CsvLine({listOfCode(entry.code)->word, entry.card, entry.name, entry.physical}).toUtf8() + "\r\n";
        QString error;
        // Written only after every page was read, so a failed or interrupted read never leaves the
        // target changed.
        if (!target->write(csv, error))
            return Outcome::failure(QStringLiteral("%1 entries read, but %2 could not be written: %3")
                                        .arg(entries.size())
                                        .arg(target->description(), error));
        return Outcome::success(text + QStringLiteral(", written to %1").arg(target->description()), result);
    };
}

Outcome readTotals(Session &session)
{
    // The library fills four values; only three are reported.
    int32_t capacity = 0, white = 0, black = 0, other = 0;
    const CallTimer timer;
    if (!sdk().ReadListCardTotalB(session.handle(), &capacity, &white, &black, &other).succeeded())
        return session.callFailed("ReadListCardTotalB", timer.elapsedMs());
    // As the console shows them: the fourth value has no meaning it could name.
    return Outcome::success(
        QStringLiteral("white list %1, black list %2, capacity %3").arg(white).arg(black).arg(capacity),
        QJsonObject{{QStringLiteral("white"), white},
                    {QStringLiteral("black"), black},
                    {QStringLiteral("capacity"), capacity}});
}

Operation deleteCard(int32_t code, QString card)
{
    return [code, card](Session &session) {
        // The code here is always the white or the black list, so listOfCode finds it.
        const QString list = listOfCode(code)->word;
        const CallTimer timer;
        if (!sdk().DeleteNameList(session.handle(), code, 0, toCp936(card).constData()).succeeded()) {
            Outcome failed = session.callFailed("DeleteNameList", timer.elapsedMs());
            failed.error += QStringLiteral(" (is card \"%1\" on the %2 list?)").arg(card, list);
            return failed;
        }
        return Outcome::success(QStringLiteral("card %1 deleted from the %2 list").arg(card, list),
                                QJsonObject{{QStringLiteral("list"), list}, {QStringLiteral("card"), card}});
    };
}

Outcome clearLists(Session &session)
{
    const CallTimer timer;
    if (!sdk().ClearAllNamelist(session.handle()).succeeded())
        return session.callFailed("ClearAllNamelist", timer.elapsedMs());
    return Outcome::success(QStringLiteral("every name list cleared"), QJsonObject{{QStringLiteral("cleared"), true}});
}

} // namespace

void addNames(CLI::App &app, Chosen &chosen, const FleetOptions &)
{
    CLI::App *group = app.add_subcommand("names", "the terminal's name lists (black, white, access, attendance, "
                                                  "allowance)");
    group->footer("Name list files are CSV: UTF-8 (written with a byte-order mark, read with or without), fields "
                  "quoted as RFC 4180 has it, lines ended by CRLF (LF is read too). A header row "
                  "\"list,card,name,physical\" comes first (optional when reading). Columns:\n"
                  "  list      black, white, attendance-access, access, attendance or allowance (as names read "
                  "writes them); download also takes the console's names 黑名单, 白名单, "
                  "考勤门禁白名单, 门禁名单, 考勤名单, 补贴名单 and the codes 0, 1, 2, 3, 4, 12\n"
                  "  card      the card number: 1 to 19 bytes in GBK\n"
                  "  name      at most 15 bytes in GBK (a Chinese character takes two)\n"
                  "  physical  allowance list only: the physical card number in decimal, 0 to 4294967295; empty "
                  "is 0, which reads back empty; empty for every other list");

    group->add_subcommand("totals", "how many entries the white and black lists hold, and the capacity")
        ->callback([&chosen] { chosen.operation = readTotals; });

    CLI::App *read = group->add_subcommand(
        "read", "reads every entry of the lists (deleted entries left out); with --out as a CSV file that names "
                "download takes, else into the result (with --json the entries themselves)");
    // Held by shared pointers because the option writes into them during parsing, after addNames
    // has returned; the callbacks capture the pointers, and `chosen` by reference, since it lives
    // in main.
    auto out = std::make_shared<std::string>();
    read->add_option("--out", *out,
                     "the CSV file (written whole, or not at all), or - for standard output, which then carries "
                     "the CSV alone while the result lines go to standard error. A file takes one terminal's "
                     "lists: several terminals with one file are a usage error")
        ->type_name("FILE.csv|-");
    read->callback([&chosen, out] {
        // Must come before the run starts, so the result lines never mix with the CSV on standard
        // output.
        if (*out == "-")
            resultLinesToStandardError();
        // The terminal-count check needs the chosen terminals, which main only knows after
        // parsing; its TerminalError there becomes a usage error (exit 2).
        if (!out->empty())
            chosen.terminalsChosen = [out](const std::vector<Terminal> &terminals) {
                if (terminals.size() > 1)
                    throw TerminalError{"--out: " + (*out == "-" ? std::string("standard output") : "'" + *out + "'") +
                                        " takes one terminal's lists: read each terminal into a file of its own"};
            };
        chosen.operation = readEntries(std::make_shared<ReadTarget>(*out));
    });

    CLI::App *download = group->add_subcommand(
        "download", "writes the entries of a CSV file to the lists, one call each, as the console downloads an "
                    "entry; an entry for a card its list holds replaces it. The whole file is checked first: "
                    "every fault is reported with its line and nothing is written when there is any (exit 2)");
    auto file = std::make_shared<std::string>();
    download->add_option("FILE.csv", *file, "the entries (- for standard input)")->required()->type_name("");
    download->callback([&chosen, file] {
        // The file is read and fully checked while parsing, once for all terminals; any fault ends
        // the program before a terminal is contacted.
        chosen.operation = downloadEntries(std::make_shared<const std::vector<FileEntry>>(readNamesFile(*file)));
    });

    CLI::App *remove = group->add_subcommand("delete", "deletes a card from the white list or the black list");
    auto list = std::make_shared<std::string>();
    auto card = std::make_shared<std::string>();
    // IsMember limits LIST to the two lists DeleteNameList is given here; CARD goes through the
    // same cardFault check as a download row, so a bad number is a usage error.
    remove->add_option("LIST", *list, "white or black")->required()->type_name("")->check(
        CLI::IsMember({"white", "black"}).description(""));
    remove->add_option("CARD", *card, "the card number")->required()->type_name("");
    remove->callback([&chosen, list, card] {
        const QString number = QString::fromStdString(*card);
        if (const auto why = cardFault(number))
            throw CLI::ValidationError("CARD", why->toStdString());
        chosen.operation = deleteCard(*list == "white" ? names::kWhiteList : names::kBlackList, number);
    });

    CLI::App *clear = group->add_subcommand("clear", "empties every name list; refused without --yes");
    auto yes = std::make_shared<bool>(false);
    clear->add_flag("--yes", *yes, "yes, empty every name list of every terminal named");
    // Without --yes the command is a usage error, and no terminal is contacted.
    clear->callback([&chosen, yes] {
        if (!*yes)
            throw CLI::ValidationError("--yes", "names clear empties every name list: confirm with --yes");
        chosen.operation = clearLists;
    });
}

} // namespace tallydesk::cli
