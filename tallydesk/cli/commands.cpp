#include "commands.h"

#include "core/clock.h"
#include "core/convert.h"
#include "core/sdk.h"
#include "core/text_codec.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tallydesk::cli {

namespace {

QString designation(int32_t model)
{
    const char *name = TarnwickModelDesignation(model);
    return name ? QString::fromLatin1(name) : QString();
}

} // namespace

Outcome readInfo(Session &session)
{
    int32_t model = 0, readerType = 0, cardFormat = 0;
    double version = 0;
    uint8_t phonePay = 0;
    const CallTimer timer;
    if (!sdk()
             .GetClockModelEx(session.handle(), &model, &version, &readerType, &phonePay, &cardFormat)
             .succeeded())
        return session.callFailed("GetClockModelEx", timer.elapsedMs());
    // The version as the console shows it (the general float format).
    const QString firmware = floatToStr(version);
    const QString name = designation(model);
    QJsonObject result{{QStringLiteral("model"), model},
                       {QStringLiteral("designation"), name.isEmpty() ? QJsonValue() : QJsonValue(name)},
                       {QStringLiteral("firmware"), firmware},
                       {QStringLiteral("readerType"), readerType},
                       {QStringLiteral("phonePay"), phonePay != 0},
                       {QStringLiteral("cardFormat"), cardFormat}};
    const QString text =
        QStringLiteral("model %1%2, firmware %3, reader type %4, phone pay %5, card format %6")
            .arg(model)
            .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name))
            .arg(firmware)
            .arg(readerType)
            .arg(phonePay != 0 ? QStringLiteral("supported") : QStringLiteral("not supported"))
            .arg(cardFormat);
    return Outcome::success(text, result);
}

Outcome readClock(Session &session)
{
    double days = 0;
    const CallTimer timer;
    if (!sdk().ReadClockTime(session.handle(), &days).succeeded())
        return session.callFailed("ReadClockTime", timer.elapsedMs());
    const QString text = formatDateTime(days);
    return Outcome::success(text, QJsonObject{{QStringLiteral("clock"), text}});
}

Operation setClock(std::optional<QDateTime> when)
{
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
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = shape.match(QString::fromStdString(text));
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Without zone: the terminal keeps the date and time as written.
    return QDateTime(date, time, Qt::UTC);
}

int searchTerminals(bool json)
{
    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    int32_t count = 0;
    if (!sdk().SearchLanDevice(devices.data(), &count).succeeded()) {
        std::fputs("tallydesk-cli: search: SearchLanDevice failed\n", stderr);
        return 1;
    }
    // Never more records than the buffer holds, whatever the count says.
    const int listed = std::clamp<int32_t>(count, 0, TARNWICK_MAX_LAN_DEVICES);
    if (!json)
        std::fprintf(stderr, "tallydesk-cli: search: %d terminal(s) answered\n", listed);
    for (int i = 0; i < listed; ++i) {
        const TLanDevice &found = devices[static_cast<std::size_t>(i)];
        const QString ip = fromCp936Field(found.IP);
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

} // namespace tallydesk::cli
