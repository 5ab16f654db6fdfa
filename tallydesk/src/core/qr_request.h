// The consumption QR code: the request the device library turns into the
// code's text, and the image file made from that text. The console's
// "生成消费二维码" and tallydesk-cli's qr make their codes here, so both
// send the same request text and draw the same symbol.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tallydesk {

// The members of GetQRCode's JSON request; the defaults are the console's
// sample request, whose DesKey is the factor the console writes to
// terminals by default.
struct ConsumptionQrRequest {
    int32_t type = 2;
    int32_t judgeType = 3;
    int32_t authType = 1;
    int32_t validTimes = 120;
    QString cardSn = QStringLiteral("2321523456");
    QString desKey = QStringLiteral("86420975");
    int32_t des = 0;

    // The request as the library reads it: one compact JSON object, members
    // in the order Type, JudgeType, AuthType, ValidTimes, CardSn, DesKey,
    // Des, texts in code page 936.
    QByteArray json() const;

    // Reads a request given as a JSON object with exactly these members
    // (named as in the JSON). Nothing, and `error` naming the member (or
    // the text, when it is no JSON object), when a member is unknown,
    // missing, of the wrong kind or out of range:
    //   Type, JudgeType, AuthType, ValidTimes, Des  integers of 32 bits;
    //   CardSn  1 to 32 letters or digits;
    //   DesKey  a text without a zero character, at most 64 bytes in code
    //           page 936 (what a terminal keeps as its factor), possibly empty.
    static std::optional<ConsumptionQrRequest> parse(const QByteArray &text, QString *error);
};

enum class QrImageResult {
    Written,
    NoContent,  // the library refused the request or gave no text
    NotWritten, // the text could not be encoded or the file not written
};

// Asks the library for the code's text and writes it to `fileName` as the
// console does (smallest symbol version, level L, 10 pixels per module);
// the file is replaced only by a complete image. `content` receives the
// text when there is one.
QrImageResult writeConsumptionQrCode(const ConsumptionQrRequest &request, const QString &fileName,
                                     QByteArray *content = nullptr);

} // namespace tallydesk
