/*
 * Implements the terminal commands of the command line. Each addX function registers a CLI11
 * subcommand whose callback stores in Chosen either a per-terminal Operation or a standalone
 * action, and the fleet runner later calls that operation with each terminal's open Session.
 * Operations reach the terminal through sdk() calls, start a CallTimer before each call so that
 * Session::callFailed can tell a timeout from a refusal, and return an Outcome carrying both a
 * human text line and a JSON result. search needs no session and prints its own lines. Arguments
 * are parsed and checked inside the callbacks.
 */
#include "commands.h"

#include "core/clock.h"
#include "core/convert.h"
#include "core/sdk.h"
#include "core/text_codec.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

namespace tallydesk::cli {

namespace {

// A null answer from the library becomes an empty string, which callers turn into JSON null or
// leave out of the text.
QString designation(int32_t model)
{
    const char *name = TarnwickModelDesignation(model);
    return name ? QString::fromLatin1(name) : QString();
}

} // namespace

std::optional<TerminalModel> readModelInfo(Session &session, Outcome &failure)
{
    // The timer starts before the read so that a failure can be classed by how long it took; the
    // error names GetClockModelEx, the call this read makes.
    TerminalModel info;
    const CallTimer timer;
    if (!readTerminalModel(session.handle(), info)) {
        failure = session.callFailed("GetClockModelEx", timer.elapsedMs());
        return std::nullopt;
    }
    return info;
}

Outcome readInfo(Session &session)
{
    Outcome failure;
    const auto info = readModelInfo(session, failure);
    if (!info)
        return failure;
    // The version as the console shows it (the general float format).
    const QString firmware = floatToStr(info->version);
    const QString name = designation(info->model);
    // designation is JSON null when the library knows no name, and phonePay becomes a boolean from
    // a nonzero flag.
    QJsonObject result{{QStringLiteral("model"), info->model},
                       {QStringLiteral("designation"), name.isEmpty() ? QJsonValue() : QJsonValue(name)},
                       {QStringLiteral("firmware"), firmware},
                       {QStringLiteral("readerType"), info->readerType},
                       {QStringLiteral("phonePay"), info->phonePay != 0},
                       {QStringLiteral("cardFormat"), info->cardFormat}};
    // Example: model 5 with no designation and firmware 1.2 gives "model 5, firmware 1.2, …"; the
    // empty second argument leaves no space or parentheses behind.
    const QString text =
        QStringLiteral("model %1%2, firmware %3, reader type %4, phone pay %5, card format %6")
            .arg(info->model)
            .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name))
            .arg(firmware)
            .arg(info->readerType)
            .arg(info->phonePay != 0 ? QStringLiteral("supported") : QStringLiteral("not supported"))
            .arg(info->cardFormat);
    return Outcome::success(text, result);
}

Outcome readClock(Session &session)
{
    // ReadClockTime fills this with the clock as a count of days, which formatDateTime turns into
    // the text used for both the line and the JSON "clock" field.
    double days = 0;
    const CallTimer timer;
    if (!sdk().ReadClockTime(session.handle(), &days).succeeded())
        return session.callFailed("ReadClockTime", timer.elapsedMs());
    const QString text = formatDateTime(days);
    return Outcome::success(text, QJsonObject{{QStringLiteral("clock"), text}});
}

Operation setClock(std::optional<QDateTime> when)
{
    // `when` is captured by value, so the Operation can outlive the callback that built it and run
    // once per terminal.
    return [when](Session &session) {
        // "now" is taken as each terminal's turn comes, not once for the run.
        const QDateTime time = when ? *when : now();
        const CallTimer timer;
        if (!sdk().SetClockTime(session.handle(), dateTimeToDays(time)).succeeded())
            return session.callFailed("SetClockTime", timer.elapsedMs());
        const QString text = formatDateTime(time);
        return Outcome::success(QStringLiteral("clock set to ") + text,
                                QJsonObject{{QStringLiteral("clock"), text}});
    };
}

Operation setDeviceNumber(int32_t number)
{
    // The number is captured by value; it was already checked to be 1 or more when parsed.
    return [number](Session &session) {
        const CallTimer timer;
        if (!sdk().SetClockID(session.handle(), number).succeeded())
            return session.callFailed("SetClockID", timer.elapsedMs());
        return Outcome::success(QStringLiteral("device number set to %1").arg(number),
                                QJsonObject{{QStringLiteral("deviceNumber"), number}});
    };
}

std::optional<QDateTime> parseClockTime(const std::string &text)
{
    // Static, so the pattern is compiled once. It only checks the shape, two digits per field,
    // which is why the date and time are validated separately below.
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = shape.match(QString::fromStdString(text));
    if (!m.hasMatch())
        return std::nullopt;
    // toInt cannot fail here because the pattern admits only digits; QDate and QTime then reject
    // impossible values such as month 13, day 31 of a 30-day month or hour 24.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Without zone: the terminal keeps the date and time as written.
    return QDateTime(date, time, Qt::UTC);
}

int searchTerminals(bool json)
{
    // Sized to the library's maximum, so the search has room for that many records.
    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    int32_t count = 0;
    if (!sdk().SearchLanDevice(devices.data(), &count).succeeded()) {
        std::fputs("tallydesk-cli: search: SearchLanDevice failed\n", stderr);
        return 1;
    }
    // Never more records than the buffer holds, whatever the count says.
    const int listed = std::clamp<int32_t>(count, 0, TARNWICK_MAX_LAN_DEVICES);
    // The count goes to standard error, and only in text mode, so standard output holds nothing
    // but terminal lines.
    if (!json)
        std::fprintf(stderr, "tallydesk-cli: search: %d terminal(s) answered\n", listed);
    for (int i = 0; i < listed; ++i) {
        const TLanDevice &found = devices[static_cast<std::size_t>(i)];
        // The record's text fields are CP936 bytes, decoded here to Unicode.
        const QString ip = fromCp936Field(found.IP);
        // The terminal is named as IP:PORT:N, the same form a terminals file uses, so the output
        // can be saved as one.
        const QString terminal = QStringLiteral("%1:%2:%3").arg(ip).arg(found.Port).arg(found.ClockNo);
        const QString name = designation(found.Model);
        if (json) {
            const QJsonObject line{{QStringLiteral("terminal"), terminal},
                                   {QStringLiteral("ip"), ip},
                                   {QStringLiteral("port"), found.Port},
                                   {QStringLiteral("deviceNumber"), found.ClockNo},
                                   {QStringLiteral("model"), found.Model},
                                   {QStringLiteral("designation"), name.isEmpty() ? QJsonValue() : QJsonValue(name)},
                                   {QStringLiteral("mac"), fromCp936Field(found.Mac)},
                                   {QStringLiteral("name"), fromCp936Field(found.Name)}};
            // Each terminal is one compact JSON object on its own line.
            printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        } else {
            // A line of a terminals file: the terminal, then what it is as a comment.
            printLine(QStringLiteral("%1  # model %2%3, mac %4, name %5")
                          .arg(terminal)
                          .arg(found.Model)
                          .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name))
                          .arg(fromCp936Field(found.Mac), fromCp936Field(found.Name)));
        }
    }
    return 0;
}

void addInfo(CLI::App &app, Chosen &chosen)
{
    // The callback runs only when info is on the command line; readInfo is a plain function, so it
    // converts straight to an Operation.
    app.add_subcommand("info", "model, firmware, reader type, phone pay and card format")->callback([&chosen] {
        chosen.operation = readInfo;
    });
}

void addClock(CLI::App &app, Chosen &chosen)
{
    CLI::App *clock = app.add_subcommand("clock", "reads or sets the terminal's date and time");
    clock->add_subcommand("get", "reads the terminal's date and time")->callback([&chosen] {
        chosen.operation = readClock;
    });
    CLI::App *set = clock->add_subcommand(
        "set", "sets the terminal's date and time: \"now\" (the default) is the PC's time when the terminal's "
               "turn comes, or a date and time YYYY-MM-DD HH:MM:SS (one argument or two)");
    // Kept in a shared_ptr because CLI11 writes into the vector during parsing, after addClock has
    // returned, and the callback must read the same vector.
    auto words = std::make_shared<std::vector<std::string>>();
    set->add_option("time", *words, "now, or YYYY-MM-DD HH:MM:SS")->type_name("TIME");
    set->callback([&chosen, words] {
        std::string text;
        // The words are joined with single spaces, so a date and a time given as two arguments or
        // as one quoted argument both give the same text.
        for (const std::string &word : *words)
            text += (text.empty() ? "" : " ") + word;
        if (text.empty() || text == "now") {
            chosen.operation = setClock(std::nullopt);
            return;
        }
        // More than two words cannot be a date and time, so they are rejected without parsing; the
        // error names the whole joined text.
        const auto when = words->size() <= 2 ? parseClockTime(text) : std::nullopt;
        if (!when)
            throw CLI::ValidationError("clock set", "time '" + text +
                                                        "' is neither \"now\" nor a date and time YYYY-MM-DD HH:MM:SS");
        chosen.operation = setClock(*when);
    });
}

void addDeviceNumber(CLI::App &app, Chosen &chosen)
{
    CLI::App *deviceNumber = app.add_subcommand("device-number", "changes the terminal's device number");
    CLI::App *set = deviceNumber->add_subcommand("set", "sets the device number to N");
    // Shared for the same reason as the clock words: CLI11 writes the value during parsing, and
    // the callback reads it afterwards. Range rejects 0 and negative numbers before the callback
    // runs.
    auto number = std::make_shared<int32_t>(0);
    set->add_option("N", *number, "the new device number, 1 or more")
        ->required()
        ->type_name("")
        ->check(CLI::Range(1, INT32_MAX).description(""));
    set->callback([&chosen, number] { chosen.operation = setDeviceNumber(*number); });
}

void addSearch(CLI::App &app, Chosen &chosen, const FleetOptions &options)
{
    // options is captured by reference, so the FleetOptions object must outlive the standalone
    // action, and --json is read when the search runs, after all parsing.
    app.add_subcommand("search", "lists the terminals that answer a LAN search on this machine, one line each in "
                                 "the form of a terminals file (no terminal needs to be named)")
        ->callback([&chosen, &options] { chosen.standalone = [&options] { return searchTerminals(options.json); }; });
}

} // namespace tallydesk::cli
