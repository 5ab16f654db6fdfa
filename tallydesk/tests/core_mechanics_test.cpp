// The mechanics every page shares: typed device-library results, editable
// and keyed combo boxes (with real key events), the batched memo log, and
// the route by which context-free callbacks reach their page.
#include "core/callback_route.h"
#include "core/combo_boxes.h"
#include "core/memo_log.h"
#include "core/sdk.h"
#include "fake_sdk.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::FakeSdk;

namespace {

// A result of one convention can never be read as the other by a plain
// truth test: neither converts to bool.
static_assert(!std::is_constructible_v<bool, Flag>);
static_assert(!std::is_constructible_v<bool, Status>);
static_assert(std::is_same_v<decltype(device().SetBasicSector(0, 0)), Status>);
static_assert(std::is_same_v<decltype(device().CallClock(0, 0)), Flag>);
static_assert(std::is_same_v<decltype(device().OpenClientSocket(nullptr, 0)), int32_t>);
static_assert(std::is_void_v<decltype(device().UnCallClock(0))>);

TEST(DeviceResults, EachConventionReadsItsOwnSuccess)
{
    FakeSdk fake;
    struct Case {
        const char *function;
        int64_t raw;
        bool succeeded;
    };
    for (const Case c : {Case{"SetBasicSector", 0, true}, Case{"SetBasicSector", 1, false},
                         Case{"SetBasicSector", -1, false}, Case{"CallClock", 1, true}, Case{"CallClock", 0, false},
                         Case{"CallClock", 255, true}}) {
        fake.answer(c.function, c.raw);
        const bool succeeded = std::string(c.function) == "CallClock" ? device().CallClock(7, 24).succeeded()
                                                                      : device().SetBasicSector(7, 3).succeeded();
        EXPECT_EQ(succeeded, c.succeeded) << c.function << " " << c.raw;
    }
    EXPECT_EQ(fake.calls.front(), "SetBasicSector(7,3)");
}

// ---------------------------------------------------------------------------
// Editable choice boxes: "no item selected" whenever the box only shows a
// text, whatever Qt would make of it.

class EditableChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i <= 15; ++i)
            box->addItem(QString::number(i));
        box->addItem(QStringLiteral("关闭"));
        makeEditableChoice(box);
        showText(box, QStringLiteral("14"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        box->setFocus();
    }
    void typeOver(const QString &text)
    {
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, text);
    }

    QWidget window;
    QComboBox *box = new QComboBox(&window);
};

TEST_F(EditableChoice, ShownTextSelectsNothing)
{
    EXPECT_EQ(chosenIndex(box), -1);
    EXPECT_EQ(box->currentText(), QStringLiteral("14"));
}

TEST_F(EditableChoice, TypedTextSelectsNothingEvenWhenItNamesAnItem)
{
    box->setCurrentIndex(5);
    ASSERT_EQ(chosenIndex(box), 5);
    typeOver(QStringLiteral("abc"));
    EXPECT_EQ(chosenIndex(box), -1) << "Qt keeps the previous index for a text that matches no item";
    typeOver(QStringLiteral("15"));
    EXPECT_EQ(chosenIndex(box), -1);
    // Ending the edit with Return does not adopt the matching item.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(chosenIndex(box), -1);
    EXPECT_EQ(box->currentText(), QStringLiteral("15"));
    EXPECT_EQ(box->count(), 17) << "typing never inserts an item";
    // Leaving the box does not either.
    QWidget other(&window);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    EXPECT_EQ(chosenIndex(box), -1);
}

TEST_F(EditableChoice, PickingAnItemSelectsIt)
{
    typeOver(QStringLiteral("x"));
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_GE(chosenIndex(box), 0);
    EXPECT_EQ(box->currentText(), box->itemText(chosenIndex(box)));
    // Set in code, as after reading the terminal.
    typeOver(QStringLiteral("y"));
    box->setCurrentIndex(16);
    EXPECT_EQ(chosenIndex(box), 16);
}

TEST(KeyedCombo, KeysSelectAndReadItems)
{
    QComboBox box;
    box.addItems({QStringLiteral("脱机"), QStringLiteral("联机"), QStringLiteral("记账")});
    setItemKeys(&box, {0, 1, 5});
    box.setCurrentIndex(-1);
    EXPECT_EQ(selectedKey(&box, -7), -7);
    EXPECT_TRUE(selectKey(&box, 5));
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(selectedKey(&box, -7), 5);
    EXPECT_FALSE(selectKey(&box, 3));
    EXPECT_EQ(box.currentIndex(), 2) << "an unknown key leaves the selection";
}

// ---------------------------------------------------------------------------
// The memo log.

TEST(MemoLogTest, TextsBecomeTheLinesOfOneAppendEach)
{
    QPlainTextEdit memo;
    MemoLog log(&memo);
    log.append(QStringLiteral("a\r\nb\r\n"));
    log.append(QStringLiteral("c"));
    EXPECT_TRUE(memo.toPlainText().isEmpty()) << "texts wait for the next repaint";
    log.flush();
    QPlainTextEdit reference;
    reference.appendPlainText(QStringLiteral("a\nb\n"));
    reference.appendPlainText(QStringLiteral("c"));
    EXPECT_EQ(memo.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')), reference.toPlainText());
}

TEST(MemoLogTest, UndoInTheMemoKeepsTheProgramsLines)
{
    QPlainTextEdit memo;
    MemoLog log(&memo);
    log.append(QStringLiteral("trade 1"));
    log.flush();
    log.append(QStringLiteral("trade 2"));
    log.flush();
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    memo.undo();
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("trade 1\ntrade 2"));
}

TEST(MemoLogTest, ArriveWithoutAFlushAndClearDropsWaitingTexts)
{
    QPlainTextEdit memo;
    MemoLog log(&memo);
    log.append(QStringLiteral("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memo.toPlainText().isEmpty(); }, 30000));
    log.append(QStringLiteral("waiting"));
    log.clear();
    log.flush();
    QTest::qWait(50);
    EXPECT_TRUE(memo.toPlainText().isEmpty());
}

// ---------------------------------------------------------------------------
// The callback route.

class Target : public QObject {
public:
    std::vector<int> seen;
    std::vector<bool> onGuiThread;
};

using TargetRoute = CallbackRoute<Target>;

TEST(CallbackRouteTest, CallsFromOtherThreadsRunOnTheGuiThreadInArrivalOrder)
{
    Target target;
    TargetRoute route(&target);
    std::thread sender([] {
        for (int i = 0; i < 200; ++i)
            TargetRoute::post([i](Target &t) {
                t.seen.push_back(i);
                t.onGuiThread.push_back(QThread::currentThread() == qApp->thread());
            });
    });
    sender.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.seen.size() == 200; }, 30000));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(target.seen[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(std::count(target.onGuiThread.begin(), target.onGuiThread.end(), false), 0);

    // On the GUI thread a call runs at once.
    TargetRoute::post([](Target &t) { t.seen.push_back(-1); });
    EXPECT_EQ(target.seen.back(), -1);
}

TEST(CallbackRouteTest, BlockingCallReturnsAfterItRanOnTheGuiThread)
{
    Target target;
    TargetRoute route(&target);
    std::atomic<int> answer = 0;
    std::atomic<bool> finished = false;
    std::thread sender([&] {
        int reply = 0;
        TargetRoute::call([&reply](Target &t) {
            t.seen.push_back(7);
            reply = 42;
        });
        answer = reply;
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 30000));
    sender.join();
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(target.seen, std::vector<int>{7});
}

TEST(CallbackRouteTest, CallsForAPageThatHasGoneAreDropped)
{
    auto target = std::make_unique<Target>();
    auto route = std::make_unique<TargetRoute>(target.get());
    std::thread sender([] { TargetRoute::post([](Target &t) { t.seen.push_back(1); }); });
    sender.join();
    // The page goes before the queued call runs.
    route.reset();
    target.reset();
    QCoreApplication::processEvents();
    // A blocking call after it returns at once, unrun.
    bool ran = false;
    std::thread caller([&] { TargetRoute::call([&](Target &) { ran = true; }); });
    caller.join();
    EXPECT_FALSE(ran);
}

} // namespace
