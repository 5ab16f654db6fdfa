// The mechanics every page shares: typed device-library results, editable
// and keyed combo boxes (with real key events), the batched memo log (its
// view has log_view_test), and the route by which context-free callbacks
// reach their page.
#include "core/callback_route.h"
#include "core/combo_boxes.h"
#include "core/log_view.h"
#include "shown_log.h"
#include "core/memo_log.h"
#include "core/sdk.h"
#include "fake_sdk.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::ShownLog;
using tallydesk::testing::FakeSdk;

namespace {

// A result of one convention can never be read as the other by a plain
// truth test: neither converts to bool.
static_assert(!std::is_constructible_v<bool, Flag>);
static_assert(!std::is_constructible_v<bool, Status>);
static_assert(std::is_same_v<decltype(sdk().SetBasicSector(0, 0)), Status>);
static_assert(std::is_same_v<decltype(sdk().CallClock(0, 0)), Flag>);
static_assert(std::is_same_v<decltype(sdk().OpenClientSocket(nullptr, 0)), int32_t>);
static_assert(std::is_void_v<decltype(sdk().UnCallClock(0))>);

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
        const bool succeeded = std::string(c.function) == "CallClock" ? sdk().CallClock(7, 24).succeeded()
                                                                      : sdk().SetBasicSector(7, 3).succeeded();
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
    LogView memo;
    MemoLog log(&memo);
    log.append(QStringLiteral("a\r\nb\r\n"));
    log.append(QString());
    log.append(QStringLiteral("c"));
    log.flush();
    // Each text's own breaks, and one after every text: an empty text is an
    // empty line.
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("a\nb\n\n\nc"));
    EXPECT_EQ(memo.lineCount(), 5);
}

TEST(MemoLogTest, ArriveWithoutAFlushAndClearDropsWaitingTexts)
{
    LogView memo;
    MemoLog log(&memo);
    log.append(QStringLiteral("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !memo.toPlainText().isEmpty(); }, 30000));
    log.append(QStringLiteral("waiting"));
    log.clear();
    log.flush();
    QTest::qWait(50);
    EXPECT_TRUE(memo.toPlainText().isEmpty());
    EXPECT_EQ(memo.lineCount(), 0);
}


// A shown view takes the texts of a busy sender at once, but moves its
// scroll bar and repaints once per flush, not once per text.
TEST(MemoLogTest, TheViewFollowsOncePerFlush)
{
    ShownLog shown;
    MemoLog log(&shown.view);
    for (int i = 0; i < 50; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(shown.view.lineCount(), 50);
    EXPECT_EQ(shown.bar()->maximum(), 0) << "the range waits for the flush";
    log.flush();
    EXPECT_EQ(shown.bar()->maximum(), 45);
    EXPECT_EQ(shown.bar()->value(), 45);

    // Scrolled back before the next texts: it stays there.
    shown.bar()->setValue(3);
    log.append(QStringLiteral("more"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.bar()->maximum() == 46; }, 30000));
    EXPECT_EQ(shown.bar()->value(), 3);
    // Back at the end: it follows again.
    shown.bar()->setValue(46);
    log.append(QStringLiteral("last"));
    log.flush();
    EXPECT_EQ(shown.bar()->value(), 47);

    // Resized while texts wait: the new range takes them in, and a view
    // that was at the end before them follows.
    log.append(QStringLiteral("while resizing"));
    shown.view.resize(shown.view.width() + 10, shown.view.height());
    EXPECT_EQ(shown.bar()->value(), 48);
    log.flush();
    EXPECT_EQ(shown.bar()->value(), 48);
}

// ---------------------------------------------------------------------------
// The callback route.

class Target : public QObject {
public:
    std::vector<int> seen;
    std::vector<bool> onGuiThread;
};

using TargetRoute = CallbackRoute<Target>;

// The GUI thread runs the calls while the sender is still posting them:
// each arrives whole with what it carries from the sender's thread.
TEST(CallbackRouteTest, CallsFromOtherThreadsRunOnTheGuiThreadInArrivalOrder)
{
    constexpr int kCalls = 2000;
    Target target;
    TargetRoute route(&target);
    std::thread sender([] {
        for (int i = 0; i < kCalls; ++i)
            TargetRoute::post([carried = std::vector<int>(8, i)](Target &t) {
                t.seen.push_back(carried.back());
                t.onGuiThread.push_back(QThread::currentThread() == qApp->thread());
            });
    });
    const bool arrived = QTest::qWaitFor([&] { return target.seen.size() == kCalls; }, 30000);
    sender.join();
    ASSERT_TRUE(arrived);
    for (int i = 0; i < kCalls; ++i)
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
