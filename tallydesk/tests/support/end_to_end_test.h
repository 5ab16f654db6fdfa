// Fixture of the end-to-end tests: the real main window, the real device
// library and a terminal emulator process, over TCP on 127.0.0.1 or over the
// emulator's serial pseudo-terminal (the test's parameter), with the message
// boxes recorded.
#pragma once

#include "core/clock.h"
#include "emulator_process.h"
#include "main_window.h"
#include "recording_dialogs.h"

#include <tallydesk/journal/journal.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tallydesk::testing {

enum class Link { Tcp, Serial };

// Names the instances "Tcp" and "Serial".
inline std::string linkName(const ::testing::TestParamInfo<Link> &info)
{
    return info.param == Link::Tcp ? "Tcp" : "Serial";
}

class EndToEndTest : public ::testing::TestWithParam<Link> {
protected:
    RecordingDialogs dialogs;
    tarnwick::testing::EmulatorProcess emulator;
    // The window's journal, when a test opens one before start(); it
    // outlives the window, as in the console.
    std::unique_ptr<journal::Journal> journal;
    std::unique_ptr<TForm1> window;

    // Starts the emulator (with a pseudo-terminal on a serial link) and opens
    // the window; each call waits up to `timeoutMs` for its answer.
    void start(const std::vector<std::string> &arguments = {}, const char *timeoutMs = "5000")
    {
        qputenv("TARNWICK_TIMEOUT_MS", timeoutMs);
        std::vector<std::string> all = arguments;
        if (GetParam() == Link::Serial)
            all.push_back("--pty");
        ASSERT_TRUE(emulator.Start(all)) << emulator.Output();
        window = std::make_unique<TForm1>(journal.get());
    }
    void TearDown() override
    {
        window.reset();
        setNowSource({});
    }

    template <typename T> T *find(const char *name) const
    {
        T *widget = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    QLineEdit *edit(const char *name) const { return find<QLineEdit>(name); }

    // Points the connection group at the emulator: COM3 mapped to its
    // pseudo-terminal, or 127.0.0.1 and its port. Never the sample address
    // of the form: loopback first.
    void aimAtEmulator()
    {
        edit("edtIP")->setText(QStringLiteral("127.0.0.1"));
        if (GetParam() == Link::Serial) {
            ASSERT_FALSE(emulator.ptyPath().empty());
            qputenv("TARNWICK_COM3", QByteArray::fromStdString(emulator.ptyPath()));
            find<QRadioButton>("rbCom")->setChecked(true);
            find<QComboBox>("cbbCom")->setCurrentIndex(2);
            find<QComboBox>("cbbBautRate")->setCurrentIndex(4);
        } else {
            find<QRadioButton>("rbTCP")->setChecked(true);
            edit("edtPort")->setText(QString::number(emulator.port()));
        }
    }
    // Opens the link to the emulator and forgets the boxes that took.
    void connectToEmulator()
    {
        aimAtEmulator();
        button("btnConnect")->click();
        ASSERT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 联机成功！")}) << emulator.Output();
        dialogs.clear();
    }

    QString lastMessage() const { return dialogs.messages.isEmpty() ? QString() : dialogs.messages.last(); }
};

} // namespace tallydesk::testing
