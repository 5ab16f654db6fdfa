// qr: the consumption QR code of a request, made as the console's
// "生成消费二维码" makes it (core/qr_request.h), into a BMP file.

#include "commands.h"

#include "core/qr_request.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <memory>

namespace tallydesk::cli {

namespace {

constexpr char kRequestHelp[] =
    "the request, one JSON object with exactly these members (the console's sample in brackets): "
    "Type [2], JudgeType [3], AuthType [1], ValidTimes [120] and Des [0], integers of 32 bits; "
    "CardSn [\"2321523456\"], 1 to 32 letters or digits; DesKey [\"86420975\"], the terminals' QR factor, "
    "a text of at most 64 bytes in code page 936";

// One line on standard output: the result, or with --json its object.
void report(bool json, const QString &out, const QByteArray &content)
{
    if (json) {
        const QJsonObject line{{QStringLiteral("ok"), true},
                               {QStringLiteral("result"),
                                QJsonObject{{QStringLiteral("out"), out},
                                            {QStringLiteral("content"), QString::fromLatin1(content)}}}};
        printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    } else {
        printLine(QStringLiteral("%1  ok  %2").arg(out, QString::fromLatin1(content)));
    }
}

int fail(bool json, const QString &error)
{
    if (json) {
        const QJsonObject line{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
        printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    }
    std::fprintf(stderr, "tallydesk-cli: qr: %s\n", error.toUtf8().constData());
    return 1;
}

int writeQrCode(const ConsumptionQrRequest &request, const QString &out, bool json)
{
    QByteArray content;
    switch (writeConsumptionQrCode(request, out, &content)) {
    case QrImageResult::Written:
        report(json, out, content);
        return 0;
    case QrImageResult::NoContent:
        return fail(json, QStringLiteral("the device library gave no QR content for the request"));
    case QrImageResult::NotWritten:
        break;
    }
    const QFileInfo file(out);
    if (!file.absoluteDir().exists())
        return fail(json, QStringLiteral("%1 could not be written: its folder does not exist").arg(out));
    if (file.isDir())
        return fail(json, QStringLiteral("%1 could not be written: it is a folder").arg(out));
    return fail(json, QStringLiteral("%1 could not be written, or the content (%2 bytes) does not fit a QR code")
                          .arg(out)
                          .arg(content.size()));
}

} // namespace

void addQr(CLI::App &app, Chosen &chosen, const FleetOptions &options)
{
    CLI::App *qr = app.add_subcommand(
        "qr", "writes the consumption QR code of a request to a BMP file, as the console's \"生成消费二维码\" makes "
              "it: the device library turns the request into the code's text (no terminal is needed)");
    qr->footer("Example, the console's sample code:\n"
               "  tallydesk-cli qr --out meal.bmp --request '{\"Type\":2,\"JudgeType\":3,\"AuthType\":1,"
               "\"ValidTimes\":120,\"CardSn\":\"2321523456\",\"DesKey\":\"86420975\",\"Des\":0}'");
    auto requestText = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    qr->add_option("--request", *requestText, kRequestHelp)->required()->type_name("JSON");
    qr->add_option("--out", *out, "the BMP file to write (replaced only by a complete image)")
        ->required()
        ->type_name("FILE.bmp");
    qr->callback([&chosen, &options, requestText, out] {
        QString why;
        const auto request = ConsumptionQrRequest::parse(QByteArray::fromStdString(*requestText), &why);
        if (!request)
            throw CLI::ValidationError("--request", why.toStdString());
        if (out->empty())
            throw CLI::ValidationError("--out", "the file name is empty");
        chosen.standalone = [&options, request = *request, file = QString::fromStdString(*out)] {
            return writeQrCode(request, file, options.json);
        };
    });
}

} // namespace tallydesk::cli
