/*
 * Draws a libqrencode symbol into a 1-bit image and saves it as BMP. The settings are checked, the
 * text encoded, and each dark module painted as a modulePixels square shifted by the quiet zone.
 * The image goes through QSaveFile, so the target file is replaced only by commit().
 */
#include "core/qr_code.h"

#include <QImage>
#include <QSaveFile>

#include <qrencode.h>

#include <memory>

namespace tallydesk {

namespace {
constexpr int kQuietModules = 4;
// Bounds the image: a version 40 symbol is 177 modules, plus 8 quiet ones is 185, times 64 is
// 11840 pixels a side.
constexpr int kMaxModulePixels = 64;

struct FreeCode {
    // Lets unique_ptr release the symbol on every return below.
    void operator()(QRcode *code) const { QRcode_free(code); }
};
} // namespace

bool QREncodeToFile(const QByteArray &text, int16_t version, int16_t level, int16_t modulePixels,
                    const QString &fileName)
{
    if (text.isEmpty() || version < 0 || version > 40 || level < QR_ECLEVEL_L || level > QR_ECLEVEL_H
        || modulePixels < 1 || modulePixels > kMaxModulePixels)
        return false;
    const std::unique_ptr<QRcode, FreeCode> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char *>(text.constData()),
                          version, static_cast<QRecLevel>(level)));
    if (!code || code->width <= 0 || !code->data)
        return false;

    // Example: a 21-module symbol at 10 pixels a module is 29 modules with its quiet zone, an
    // image 290 by 290.
    const int modules = code->width + 2 * kQuietModules;
    const int side = modules * modulePixels;
    QImage image(side, side, QImage::Format_Mono);
    if (image.isNull())
        return false;
    // Index 0 is white and 1 black; fill(0) whitens the whole image, quiet zone included, before
    // the dark modules are set.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module's byte: dark.
            if ((code->data[y * code->width + x] & 1) == 0)
                continue;
            const int left = (x + kQuietModules) * modulePixels;
            const int top = (y + kQuietModules) * modulePixels;
            for (int py = top; py < top + modulePixels; ++py)
                for (int px = left; px < left + modulePixels; ++px)
                    image.setPixel(px, py, 1);
        }
    }

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A failed open or save returns without commit, so QSaveFile drops its temporary file and the
    // old file stays as it was.
    if (!image.save(&file, "BMP"))
        return false;
    return file.commit();
}

} // namespace tallydesk
