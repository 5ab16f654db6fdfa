// The sections of a settings dump for the water-control card, trade and
// parameter block, a terminal's online-trade settings and the address it
// uploads its records to. Each section holds what the terminal gives back,
// under the names the terminal and the console use, and takes the values
// the console's boxes can send.

#include "settings_sections.h"
#include "settings_members.h"

#include "core/sdk.h"
#include "core/setting_choices.h"
#include "core/text_codec.h"
#include "pages/water_params.h"

#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace tallydesk::cli {

namespace {

QString name(const char *member)
{
    // The JSON keys are the member keys read as Latin-1, the same encoding checkWaterParameters
    // uses to look them back up.
    return QString::fromLatin1(member);
}

bool choiceMember(const QJsonObject &in, const char *member, const QStringList &items, QStringList &faults,
                  int firstCode = 0)
{
    // The allowed codes run from firstCode up by one per item. For example, three items with
    // firstCode 1 allow 1 to 3, and codesText lists them for the fault text.
    return integerMember(in, member, firstCode, firstCode + items.size() - 1, faults,
                         choices::codesText(items, firstCode));
}

// ---- Water-control card: sector, key type, key ----

bool readWaterCard(Session &session, QJsonObject &out, QString &error)
{
    // The key comes back through a buffer that the call fills, sized to the short-text limit.
    TextPointer key(TARNWICK_SHORT_TEXT_BUFFER);
    int32_t sector = 0;
    int32_t keyType = 0;
    // Each timer starts right before its call, so the elapsed time in a failure belongs to that
    // call alone.
    const CallTimer timer;
    if (!sdk().GetWaterDevSector(session.handle(), &sector, &keyType, key.pointer()).succeeded())
        return callFailed(session, "GetWaterDevSector", timer, error);
    out = QJsonObject{{QStringLiteral("sector"), sector},
                      {QStringLiteral("keyType"), keyType},
                      {QStringLiteral("key"), key.text()}};
    return true;
}

void checkWaterCard(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {"sector", "keyType", "key"}, faults);
    int32Member(in, QStringLiteral("sector"), faults);
    // The key-type codes start at the code of the first choice rather than at 0, and the range is
    // counted from there.
    choiceMember(in, "keyType", choices::waterKeyTypes(), faults, choices::waterKeyTypeCode(0));
    // textMember returns nothing when the key is missing or not a string, and it has already
    // logged that fault. The length is tested first, so an overlong key gets one fault, not two.
    // The round trip through code page 936 catches any character that encoding cannot carry, since
    // such a text would not come back equal.
    if (const auto key = textMember(in, "key", faults)) {
        // The text travels zero-terminated in code page 936.
        if (key->size() > choices::kWaterKeyMaxLength)
            faults << QStringLiteral("key: longer than %1 characters").arg(choices::kWaterKeyMaxLength);
        else if (key->contains(QChar(0)) || fromCp936(toCp936(*key)) != *key)
            faults << QStringLiteral("key: holds characters a terminal cannot take (code page 936, no zero)");
    }
}

bool writeWaterCard(Session &session, const QJsonObject &in, QString &error)
{
    // The encoded key is held in a local array that outlives the call, and it is made before the
    // timer starts.
    const QByteArray key = toCp936(in.value(QStringLiteral("key")).toString());
    const CallTimer timer;
    if (!sdk()
             .SetWaterDevSector(session.handle(), in.value(QStringLiteral("sector")).toInt(),
                                in.value(QStringLiteral("keyType")).toInt(), key.constData())
             .succeeded())
        return callFailed(session, "SetWaterDevSector", timer, error);
    return true;
}

// ---- Water-control trade mode and method ----

bool readWaterTrade(Session &session, QJsonObject &out, QString &error)
{
    int32_t mode = 0;
    int32_t method = 0;
    const CallTimer timer;
    if (!sdk().GetWaterDevTradeModel(session.handle(), &mode, &method).succeeded())
        return callFailed(session, "GetWaterDevTradeModel", timer, error);
    out = QJsonObject{{QStringLiteral("mode"), mode}, {QStringLiteral("method"), method}};
    return true;
}

void checkWaterTrade(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {"mode", "method"}, faults);
    // Both codes start at 0, one per listed choice.
    choiceMember(in, "mode", choices::waterTradeModes(), faults);
    choiceMember(in, "method", choices::waterTradeMethods(), faults);
}

bool writeWaterTrade(Session &session, const QJsonObject &in, QString &error)
{
    const CallTimer timer;
    if (!sdk()
             .SetWaterDevTradeModel(session.handle(), in.value(QStringLiteral("mode")).toInt(),
                                    in.value(QStringLiteral("method")).toInt())
             .succeeded())
        return callFailed(session, "SetWaterDevTradeModel", timer, error);
    return true;
}

// ---- Water-control parameters and rates: the 33 members of the text ----

// The largest value a member carries to the terminal unchanged. Reserve
// holds the three option bits only; the other members take what their width
// holds, never negative (the console's boxes start at 0), so nothing is
// cut to fit the way the console's boxes would cut it.
int64_t largestValue(const water::Member &member)
{
    // Reserve is matched by name before the width test. Its limit is the three option bits or'ed
    // together, so any mix of them passes while any other bit makes the value too large.
    if (std::strcmp(member.key, "Reserve") == 0)
        return (1 << water::kReserveNewRateBit) | (1 << water::kReserveLimitYearsBit) |
               (1 << water::kReserveCircularBit);
    switch (member.width) {
    case water::Width::Bits8: return 0xFF;
    case water::Width::Bits16: return 0xFFFF;
    // A 32-bit member falls out of the switch to INT32_MAX, the top of the signed range; so does
    // any width not listed.
    case water::Width::Bits32: break;
    }
    return INT32_MAX;
}

bool readWaterParameters(Session &session, QJsonObject &out, QString &error)
{
    // The text belongs to the library and stays valid until its next call.
    char *json = nullptr;
    const CallTimer timer;
    if (!sdk().GetWaterDevParam(session.handle(), &json).succeeded())
        return callFailed(session, "GetWaterDevParam", timer, error);
    // A null text from a successful call becomes the same kind of failure as an unreadable text.
    // Both reach the caller as an error prefixed with the call's name.
    const water::ReadOutcome read = json ? water::readParamText(json, std::strlen(json))
                                         : water::ReadOutcome{std::nullopt, QStringLiteral("没有返回参数文本")};
    if (!read.values) {
        error = QStringLiteral("GetWaterDevParam: ") + read.error;
        return false;
    }
    out = QJsonObject();
    // Values are index-matched to kMembers, so each value lands under the key of the table entry
    // at the same position.
    for (std::size_t i = 0; i < water::kMembers.size(); ++i)
        out.insert(name(water::kMembers[i].key), (*read.values)[i]);
    return true;
}

void checkWaterParameters(const QJsonObject &in, QStringList &faults)
{
    // The member names live in water::kMembers rather than in a name list. Unknown keys are
    // therefore found by looking each one up by its Latin-1 name instead of through
    // refuseUnknownMembers.
    for (auto it = in.begin(); it != in.end(); ++it)
        if (water::memberIndex(it.key().toLatin1().constData()) < 0)
            faults << QStringLiteral("%1: not a member of this section").arg(it.key());
    // Every table member must be present, and each is held between 0 and its largestValue.
    for (const water::Member &member : water::kMembers)
        integerMember(in, member.key, 0, largestValue(member), faults);
}

bool writeWaterParameters(Session &session, const QJsonObject &in, QString &error)
{
    // The array is value-initialised, so any slot the loop does not fill stays zero.
    water::Values values{};
    for (std::size_t i = 0; i < water::kMembers.size(); ++i)
        values[i] = water::reduce(in.value(name(water::kMembers[i].key)).toInteger(), water::kMembers[i].width);
    const QByteArray text = water::writeParamText(values);
    const CallTimer timer;
    if (!sdk().SetWaterDevParam(session.handle(), text.constData()).succeeded())
        return callFailed(session, "SetWaterDevParam", timer, error);
    return true;
}

// ---- Online-trade settings: work model, trade mode, card-read type ----

bool readTradeSettings(Session &session, QJsonObject &out, QString &error)
{
    int32_t workModel = 0;
    int32_t tradeMode = 0;
    int32_t cardReadType = 0;
    const CallTimer timer;
    if (!sdk().GetCurrentWorkModelSta(session.handle(), &workModel, &tradeMode).succeeded())
        return callFailed(session, "GetCurrentWorkModelSta", timer, error);
    // The second call gets its own timer, so a failure there reports only its own time.
    const CallTimer cardTimer;
    if (!sdk().ReadRealTimeCardType(session.handle(), &cardReadType).succeeded())
        return callFailed(session, "ReadRealTimeCardType", cardTimer, error);
    out = QJsonObject{{QStringLiteral("workModel"), workModel},
                      {QStringLiteral("tradeMode"), tradeMode},
                      {QStringLiteral("cardReadType"), cardReadType}};
    return true;
}

void checkTradeSettings(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {"workModel", "tradeMode", "cardReadType"}, faults);
    // The terminal keeps the work model for the console, which sends back
    // whatever it read.
    int32Member(in, QStringLiteral("workModel"), faults);
    // tradeMode and cardReadType codes start at 0, one per listed choice.
    choiceMember(in, "tradeMode", choices::tradeModes(), faults);
    choiceMember(in, "cardReadType", choices::cardReadTypes(), faults);
}

bool writeTradeSettings(Session &session, const QJsonObject &in, QString &error)
{
    const CallTimer timer;
    if (!sdk()
             .SetWorkModelSta(session.handle(), in.value(QStringLiteral("workModel")).toInt(),
                              in.value(QStringLiteral("tradeMode")).toInt())
             .succeeded())
        return callFailed(session, "SetWorkModelSta", timer, error);
    const CallTimer cardTimer;
    // The two calls are not undone together: when the second fails, the first has already changed
    // the terminal, and the error says so.
    if (!sdk().SetRealTimeCardType(session.handle(), in.value(QStringLiteral("cardReadType")).toInt()).succeeded()) {
        // The return value is dropped because the note is appended to error before returning.
        callFailed(session, "SetRealTimeCardType", cardTimer, error);
        error += QStringLiteral(" (the work model and trade mode were written)");
        return false;
    }
    return true;
}

// ---- Remote upload address ----

// A dotted IPv4 address: four decimal numbers 0 to 255 without leading
// zeros (which some readers take as octal).
bool isIpv4Address(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // The three-digit limit keeps toInt in range. The digit loop refuses a sign or any other
        // non-digit.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool readUploadAddress(Session &session, QJsonObject &out, QString &error)
{
    // Both buffers start zero-filled, so the text stays terminated even when the call writes less
    // than the buffer holds. fromCp936 is also bounded by the buffer size.
    QByteArray ip(TARNWICK_TEXT_BUFFER, '\0');
    QByteArray domain(TARNWICK_TEXT_BUFFER, '\0');
    int32_t port = 0;
    int32_t mode = 0;
    int32_t reserved = 0;
    const CallTimer timer;
    if (!sdk().ReadRemoteIP(session.handle(), ip.data(), &port, &mode, domain.data(), &reserved).succeeded())
        return callFailed(session, "ReadRemoteIP", timer, error);
    // Only ip and port go into the section; the mode, domain and reserved values read back are not
    // kept.
    out = QJsonObject{{QStringLiteral("ip"), fromCp936(ip.constData(), TARNWICK_TEXT_BUFFER)},
                      {QStringLiteral("port"), port}};
    return true;
}

void checkUploadAddress(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {"ip", "port"}, faults);
    // The IPv4 test runs only on a value that is a text; a missing or non-text ip already has its
    // fault.
    if (const auto ip = textMember(in, "ip", faults); ip && !isIpv4Address(*ip))
        faults << QStringLiteral("ip: \"%1\" is not an IPv4 address such as 127.0.0.1").arg(*ip);
    integerMember(in, "port", 1, 65535, faults);
}

bool writeUploadAddress(Session &session, const QJsonObject &in, QString &error)
{
    // The address is sent in code page 936 like the other texts; the check allowed only digits and
    // dots in it.
    const QByteArray ip = toCp936(in.value(QStringLiteral("ip")).toString());
    // The mode and the empty domain the console always sends.
    const QByteArray domain;
    const CallTimer timer;
    if (!sdk()
             .SetRemoteIP(session.handle(), ip.constData(), in.value(QStringLiteral("port")).toInt(), 3,
                          domain.constData(), 0)
             .succeeded())
        return callFailed(session, "SetRemoteIP", timer, error);
    return true;
}

} // namespace

std::vector<SettingsSection> waterSections()
{
    // Every terminal answers these calls; the console offers them whatever
    // the model.
    return {
        {"waterCard", "water-control card: sector, keyType code and key text", nullptr, readWaterCard,
         checkWaterCard, writeWaterCard},
        {"waterTrade", "water-control trade: mode and method codes", nullptr, readWaterTrade, checkWaterTrade,
         writeWaterTrade},
        {"waterParameters",
         "water-control parameters and rates: the 33 integer members of the terminal's parameter text, rates in "
         "hundredths of a yuan (1 = 0.01 元), Reserve the option bits 0 to 7",
         nullptr, readWaterParameters, checkWaterParameters, writeWaterParameters},
        {"tradeSettings", "online-trade settings: workModel, tradeMode and cardReadType codes", nullptr,
         readTradeSettings, checkTradeSettings, writeTradeSettings},
        {"uploadAddress", "remote upload address: ip (IPv4) and port the terminal uploads its records to", nullptr,
         readUploadAddress, checkUploadAddress, writeUploadAddress},
    };
}

} // namespace tallydesk::cli
