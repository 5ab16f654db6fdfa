// Consumption QR codes as image files: the text is encoded with libqrencode
// and written as a 1-bit BMP that any picture control loads.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tallydesk {

// Encodes the text's bytes as they are (8-bit mode) into a QR symbol and
// writes it to the file, replacing the file only once the whole image is
// written. The three settings:
//   version         the least symbol version, 1..40 (a text that needs more takes a
//                   larger one), or 0 for the smallest that holds the text;
//   level           error correction: 0 L (7 %), 1 M (15 %), 2 Q (25 %), 3 H (30 %);
//   modulePixels    the width of one module in pixels, 1..64.
// The symbol has the standard quiet zone of four modules. False, and the file
// left as it was, when a setting is out of range, the text is empty or does
// not fit even the largest symbol, or the file cannot be written.
bool QREncodeToFile(const QByteArray &text, int16_t version, int16_t level, int16_t modulePixels,
                    const QString &fileName);

} // namespace tallydesk
