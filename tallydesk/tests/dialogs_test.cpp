// The console's own message boxes, as the operator sees them when no test
// replacement is installed: icon, buttons, title and text of each kind of
// box, and the answer a question gives back.
#include "core/dialogs.h"

#include "recording_dialogs.h" // readable QString values

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace {

// What a box showed.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString title;
    QString text;
};

// Once the next modal box runs its own event loop, records what it shows
// and presses one of its buttons. The pending close goes with the closer, so
// a box that never opens leaves nothing behind.
class BoxCloser {
public:
    explicit BoxCloser(QMessageBox::StandardButton press) : press_(press)
    {
        QTimer::singleShot(0, &context_, [this] { closeActiveBox(); });
    }

    // Empty when no box was open.
    std::optional<SeenBox> seen;

private:
    void closeActiveBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no message box is open";
            closeEveryBox();
            return;
        }
        seen = SeenBox{box->icon(), box->standardButtons(), box->windowTitle(), box->text()};
        if (QAbstractButton *button = box->button(press_)) {
            button->click();
        } else {
            ADD_FAILURE() << "the box has no button " << press_;
            box->done(QMessageBox::Cancel);
        }
    }
    // Ends whatever box is open, so a failing test does not wait forever.
    static void closeEveryBox()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->done(QMessageBox::Cancel);
    }

    QMessageBox::StandardButton press_;
    QObject context_;
};

enum class Kind { Message, Warning, Question, ConversionError };

struct BoxCase {
    const char *name;
    Kind kind;
    const char *caption; // questions only; "" for none
    QMessageBox::StandardButton press;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    const char *title; // nullptr: the application's name
    bool answer;       // what a question gives back
};

void PrintTo(const BoxCase &c, std::ostream *os)
{
    *os << c.name;
}

const BoxCase kBoxes[] = {
    {"Message", Kind::Message, "", QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, nullptr, false},
    {"Warning", Kind::Warning, "", QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok, nullptr, false},
    {"QuestionAnsweredYes", Kind::Question, "提示", QMessageBox::Yes, QMessageBox::Question,
     QMessageBox::Yes | QMessageBox::No, "提示", true},
    {"QuestionAnsweredNo", Kind::Question, "提示", QMessageBox::No, QMessageBox::Question,
     QMessageBox::Yes | QMessageBox::No, "提示", false},
    // without a caption a question carries the application's name
    {"QuestionWithoutCaption", Kind::Question, "", QMessageBox::Yes, QMessageBox::Question,
     QMessageBox::Yes | QMessageBox::No, nullptr, true},
    {"ConversionError", Kind::ConversionError, "", QMessageBox::Ok, QMessageBox::Critical, QMessageBox::Ok, nullptr,
     false},
};

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {
protected:
    void SetUp() override
    {
        // The boxes themselves, not a recording replacement.
        previous_ = tallydesk::setDialogs(nullptr);
        QApplication::setApplicationName(QStringLiteral("Tallydesk 测试"));
    }
    void TearDown() override
    {
        QApplication::setApplicationName(previousName_);
        tallydesk::setDialogs(previous_);
    }

private:
    tallydesk::Dialogs *previous_ = nullptr;
    const QString previousName_ = QApplication::applicationName();
};

TEST_P(MessageBoxes, ShowIconButtonsTitleAndLines)
{
    const BoxCase &c = GetParam();
    const QString text = tallydesk::messageLines({QStringLiteral("机型：6"), QStringLiteral("版本：3")});
    ASSERT_EQ(text, QStringLiteral("机型：6\r\n版本：3"));

    BoxCloser closer(c.press);
    bool answer = false;
    switch (c.kind) {
    case Kind::Message: tallydesk::dialogs().message(text); break;
    case Kind::Warning: tallydesk::dialogs().warning(text); break;
    case Kind::Question: answer = tallydesk::dialogs().question(text, QString::fromUtf8(c.caption)); break;
    case Kind::ConversionError: tallydesk::dialogs().conversionError(text); break;
    }

    ASSERT_TRUE(closer.seen.has_value()) << "no box was shown";
    const SeenBox &box = *closer.seen;
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.buttons, c.buttons);
    EXPECT_EQ(box.title, c.title ? QString::fromUtf8(c.title) : QStringLiteral("Tallydesk 测试"));
    // "\r\n" reaches the box as a plain line break.
    EXPECT_EQ(box.text, QStringLiteral("机型：6\n版本：3"));
    EXPECT_EQ(answer, c.answer);
}

// Warnings that begin with a lone "\r" meant a line break of their own; a
// box shows it as one, beside the "\r\n" line ends, and never as a stray
// control character.
TEST_P(MessageBoxes, LoneCarriageReturnsShowAsLineBreaks)
{
    const BoxCase &c = GetParam();
    const std::pair<QString, QString> texts[] = {
        {QStringLiteral("\r请输入时间"), QStringLiteral("\n请输入时间")},
        {QStringLiteral("\r最多\r\n支持\r12个"), QStringLiteral("\n最多\n支持\n12个")},
    };
    for (const auto &[text, expected] : texts) {
        BoxCloser closer(c.press);
        switch (c.kind) {
        case Kind::Message: tallydesk::dialogs().message(text); break;
        case Kind::Warning: tallydesk::dialogs().warning(text); break;
        case Kind::Question: tallydesk::dialogs().question(text, QString::fromUtf8(c.caption)); break;
        case Kind::ConversionError: tallydesk::dialogs().conversionError(text); break;
        }
        ASSERT_TRUE(closer.seen.has_value()) << "no box was shown";
        EXPECT_EQ(closer.seen->text, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageBoxes, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<BoxCase> &info) { return std::string(info.param.name); });

} // namespace
