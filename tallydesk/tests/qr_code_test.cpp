// QREncodeToFile: what it writes decodes to the text it was given, and what
// it cannot do leaves the file as it was.
#include "core/qr_code.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace tallydesk;

namespace {

// decode runs zbarimg on the file and returns its raw output with one trailing newline removed. A
// timeout of 60 s, a failed start or a nonzero exit gives a marker that no case expects, so an
// unreadable image shows up as a value mismatch instead of ending the test.
QByteArray decode(const QString &file)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(60000) || zbar.exitCode() != 0)
        return "<not decoded>";
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

class QrEncoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body, so a missing decoder or folder is
        // reported once instead of as a decode mismatch.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            << "zbarimg (zbar-tools) is needed";
        ASSERT_TRUE(folder.isValid());
    }
    // Every call names the same file in the one folder, so each write replaces the last; the
    // second test depends on this.
    QString file() const { return folder.filePath(QStringLiteral("code.bmp")); }
    QTemporaryDir folder;
};

TEST_F(QrEncoder, WhatIsWrittenDecodesToTheText)
{
    struct Case {
        QByteArray text;
        int16_t version, level, modulePixels;
    };
    const Case cases[] = {
        {"1", 0, 0, 10},
        // The version is the least one: a longer text takes a larger symbol.
        {QByteArray(200, 'v'), 1, 0, 2},
        {"TQ1|2|3|1|120|0|2321523456|20261212093000|0A1B2C3D", 0, 0, 10},
        {"TQ1|2|3|1|120|0|2321523456|20261212093000|0A1B2C3D", 10, 3, 3},
        {QByteArray(900, 'q'), 0, 1, 2},
        {"line one\nline two", 0, 2, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        ASSERT_TRUE(QREncodeToFile(c.text, c.version, c.level, c.modulePixels, file()));
        const QImage image(file());
        ASSERT_FALSE(image.isNull());
        // The image must be square, and its side must be a whole number of modules. For example,
        // at 10 pixels per module the width must be a multiple of 10.
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(image.width() % c.modulePixels, 0);
        // The bytes are compared exactly, including the embedded newline in the last case.
        EXPECT_EQ(decode(file()), c.text);
    }
}

TEST_F(QrEncoder, WhatCannotBeEncodedLeavesTheFileAsItWas)
{
    // A good symbol is written first, so each rejected call below can be checked by decoding the
    // file and finding "kept" unchanged.
    ASSERT_TRUE(QREncodeToFile("kept", 0, 0, 4, file()));
    struct Case {
        const char *name;
        QByteArray text;
        int16_t version, level, modulePixels;
    };
    const Case cases[] = {
        {"empty text", "", 0, 0, 10},
        {"version below range", "x", -1, 0, 10},
        {"version above range", "x", 41, 0, 10},
        {"level above range", "x", 0, 4, 10},
        {"no pixels per module", "x", 0, 0, 0},
        {"modules too wide", "x", 0, 0, 65},
        {"text beyond any symbol", QByteArray(8000, 'x'), 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Failure must be reported by the return value and must also leave the existing file
        // untouched.
        EXPECT_FALSE(QREncodeToFile(c.text, c.version, c.level, c.modulePixels, file()));
        EXPECT_EQ(decode(file()), QByteArray("kept"));
    }
    // A file in a folder that does not exist cannot be written, so the call returns false.
    EXPECT_FALSE(QREncodeToFile("x", 0, 0, 10, folder.filePath(QStringLiteral("missing/code.bmp"))));
}

} // namespace
