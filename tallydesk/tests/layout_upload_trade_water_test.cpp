// Layout of the pages "主动上传", "联机交易" and "水控机" and of the
// add-terminal dialog: what an operator sees and relies on when the console
// starts (captions, default texts, items, ranges, hints, enabled state,
// columns, default rows, length limits) and that each page fits its tab.
#include "dialogs/clock_dialog.h"

#include "layout_harness.h"
#include "recording_dialogs.h"

#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include "core/log_view.h"
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using tallydesk::testing::ControlCase;
using tallydesk::testing::findNamed;
using tallydesk::testing::Host;
using tallydesk::testing::hostName;
using tallydesk::testing::makeHost;
using tallydesk::testing::makeShown;

// ---------------------------------------------------------------------------
// Table 1: every named control with its kind, text, label, hint, enabled
// state and length limit.

const ControlCase kFixedControls[] = {
    // 主动上传
    {Host::Upload, "GroupBox6", "QGroupBox", "设置远程IP"},
    {Host::Upload, "Edit2", "QLineEdit", "", {.label = "设置远程IP"}},
    {Host::Upload, "Edit3", "QLineEdit", "", {.label = "端口"}},
    {Host::Upload, "Button18", "QPushButton", "读取"},
    {Host::Upload, "Button17", "QPushButton", "设置"},
    {Host::Upload, "Label15", "QLabel", ""},
    {Host::Upload, "btnStart", "QPushButton", "启动主动上传"},
    {Host::Upload, "BtnStart2", "QPushButton", "启动主动上传2"},
    {Host::Upload, "BitBtn3", "QPushButton", "停止主动上传", {.enabled = false}},
    {Host::Upload, "Edit6", "QLineEdit", "8001", {.label = "监听端口:"}},
    {Host::Upload, "lvClock", "QTreeWidget", nullptr},
    {Host::Upload, "Memo4", "tallydesk::LogView", ""},
    // 联机交易
    {Host::OnlineTrade, "lvClocks", "QTreeWidget", nullptr, {.hint = "选中联机，并读取交易、读卡方式"}},
    {Host::OnlineTrade, "Edit1", "QLineEdit", "8002", {.label = "联机交易监听端口："}},
    {Host::OnlineTrade, "Button15", "QPushButton", "新增设备"},
    {Host::OnlineTrade, "Button16", "QPushButton", "删除设备"},
    {Host::OnlineTrade, "btnLaunch", "QPushButton", "开启联机交易"},
    {Host::OnlineTrade, "btnStop", "QPushButton", "停止联机交易"},
    {Host::OnlineTrade, "Memo3", "tallydesk::LogView", ""},
    {Host::OnlineTrade, "btnSetOnlineIP", "QPushButton", "设置设备的联机交易IP和端口"},
    {Host::OnlineTrade, "GroupBox5", "QGroupBox", ""},
    {Host::OnlineTrade, "cbsta", "QComboBox", "", {.label = "交易方式"}},
    {Host::OnlineTrade, "dbReadCardType", "QComboBox", "", {.label = "机具读卡方式:"}},
    {Host::OnlineTrade, "BitBtn5", "QPushButton", "读取"},
    {Host::OnlineTrade, "BitBtn2", "QPushButton", "设置"},
    {Host::OnlineTrade, "Label11", "QLabel", "123"},
    {Host::OnlineTrade, "Button32", "QPushButton", "搜机"},
    {Host::OnlineTrade, "Bevel1", "QFrame", nullptr},
    {Host::OnlineTrade, "Image1", "QLabel", ""},
    {Host::OnlineTrade, "Button25", "QPushButton", "生成消费二维码"},
    {Host::OnlineTrade, "Edit15", "QLineEdit", "86420975", {.maxLength = 8}},
    {Host::OnlineTrade, "Button28", "QPushButton", "设置二维码加密因子"},
    // 水控机
    {Host::Water, "Label24", "QLabel",
     "水控机采用TCP转485方式联机，实际连接的IP/端口是转换器的IP/端口，除了本页的参数不同外，其他接口跟消费机基本一致"},
    {Host::Water, "GroupBox8", "QGroupBox", "读卡参数"},
    {Host::Water, "Edit12", "QLineEdit", "1", {.label = "扇区"}},
    {Host::Water, "ComboBox1", "QComboBox", "A秘钥", {.label = "密钥类型"}},
    {Host::Water, "Edit13", "QLineEdit", "7C3E9A1B5D20", {.label = "密钥", .maxLength = 12}},
    {Host::Water, "Button19", "QPushButton", "设置"},
    {Host::Water, "Button20", "QPushButton", "读取"},
    {Host::Water, "GroupBox9", "QGroupBox", "交易模式/方式"},
    {Host::Water, "ComboBox2", "QComboBox", "正常交易", {.label = "模式"}},
    {Host::Water, "ComboBox3", "QComboBox", "计量", {.label = "方式"}},
    {Host::Water, "Button21", "QPushButton", "设置"},
    {Host::Water, "Button23", "QPushButton", "读取"},
    {Host::Water, "PageControl2", "QTabWidget", nullptr},
    {Host::Water, "Label25", "QLabel", "可使用发参数卡的方式设置本页参数"},
    {Host::Water, "Label26", "QLabel", "可使用发费率卡的方式设置本页参数"},
    {Host::Water, "ComboBox6", "QComboBox", "否", {.label = "新费率"}},
    {Host::Water, "ComboBox4", "QComboBox", "否", {.label = "限制年限"}},
    {Host::Water, "ComboBox5", "QComboBox", "否", {.label = "循环存储"}},
    {Host::Water, "Button27", "QPushButton", "读取"},
    {Host::Water, "Button26", "QPushButton", "设置"},
    // 新增设备
    {Host::ClockDialog, "edtClock_id", "QLineEdit", "", {.label = "机号："}},
    // no limit of its own: a longer address is refused by OK, not cut
    {Host::ClockDialog, "edtIP", "QLineEdit", "", {.label = "IP：", .maxLength = 0}},
    {Host::ClockDialog, "edtPort", "QLineEdit", "4001", {.label = "端口："}},
    {Host::ClockDialog, "btnOK", "QPushButton", "确定"},
    {Host::ClockDialog, "btnCancel", "QPushButton", "取消"},
};

// The parameter sheet: spin box, label, unit label, hint.
struct SpinRow {
    // Either pointer may be nullptr, as for SpinEdit2 and SpinEdit10; allControls copies them
    // unchanged into the ControlCase, so those two spin boxes are checked without a unit label or
    // hint.
    const char *name, *label, *unit, *hint;
};
// Each row becomes one QSpinBox case on the Water page with default text "0". Two rows share the
// label "日最大消费额" (SpinEdit12 and SpinEdit13), and only their unit, "分" against "分钟", tells them
// apart.
const SpinRow kSpins[] = {
    {"SpinEdit1", "混合模式计时时间", "秒", "混合消费模式下计时时间,2字节, 单位秒, 超过此时间开始计量"},
    {"SpinEdit4", "计量扣款水量单位", "升", "计量模式的扣款水量单位，2字节，单位为L, 每多少L升水扣一次费"},
    {"SpinEdit5", "计时扣款时间单位", "秒", "计时模式的扣款时间单位，2字节，单位为秒, 每多少秒扣一次费"},
    {"SpinEdit6", "计次消费扣款金额", "分", "计次消费的扣费金额, 单位分"},
    {"SpinEdit8", "计次消费最大时间", "秒", "计次消费一次消费的最大时间, 单位秒，为0表示不限制"},
    {"SpinEdit9", "计次消费最大水量", "升", "计次消费一次消费的最大水量, 单位L，为0表示不限制"},
    {"SpinEdit2", "1升水的脉冲数", nullptr, nullptr},
    {"SpinEdit10", "日消费限制次数", nullptr, nullptr},
    {"SpinEdit12", "日最大消费额", "分", "每天最大消费的金额，单位为分"},
    {"SpinEdit11", "单次最大消费额", "分", "单次消费的最大金额，单位为分"},
    {"SpinEdit13", "日最大消费额", "分钟", "每天最大消费的时间，单位为分钟"},
    {"SpinEdit14", "日最大流量", "升", "计次消费一次消费的最大水量, 单位L，为0表示不限制"},
    {"SpinEdit3", "转账金额", "分", "每次从主钱包转移的现金金额,单位为分"},
    {"SpinEdit7", "同卡间隔", "秒", "同一张卡重复刷卡间隔时间，单位为秒"},
};

// The rate sheet: one row, volume rate on the left, time rate on the right.
struct RateRow {
    // The two boxes of a row share defaultText. flowBox gets the volume-rate hint and "元/升", and
    // timeBox gets the time-rate hint and "元/秒".
    const char *flowLabel, *flowBox, *timeLabel, *timeBox, *defaultText;
};
// Nine rows give 18 line edits. The box names are paired as listed, so row 权限5 pairs Edit101 with
// Edit104, and row 权限6 pairs Edit102 with Edit103.
const RateRow kRates[] = {
    {"计量模式费率", "Edit109", "计时模式费率", "Edit110", "0.01"},
    {"权限1卡计量模式费率", "Edit93", "权限1卡计时模式费率", "Edit94", "0.01"},
    {"权限2卡计量模式费率", "Edit95", "权限2卡计时模式费率", "Edit96", "0.02"},
    {"权限3卡计量模式费率", "Edit97", "权限3卡计时模式费率", "Edit98", "0.03"},
    {"权限4卡计量模式费率", "Edit99", "权限4卡计时模式费率", "Edit100", "0.04"},
    {"权限5卡计量模式费率", "Edit101", "权限5卡计时模式费率", "Edit104", "0.05"},
    {"权限6卡计量模式费率", "Edit102", "权限6卡计时模式费率", "Edit103", "0.06"},
    {"权限7卡计量模式费率", "Edit105", "权限7卡计时模式费率", "Edit106", "0.07"},
    {"权限8卡计量模式费率", "Edit107", "权限8卡计时模式费率", "Edit108", "0.08"},
};

// Builds the whole parameter list for ControlLayout: the fixed table first, then 14 spin cases and
// 18 rate cases, in table order.
std::vector<ControlCase> allControls()
{
    std::vector<ControlCase> cases(std::begin(kFixedControls), std::end(kFixedControls));
    // The spin boxes' default text is always "0", which matches the value of 0 that ControlLayout
    // checks for them.
    for (const SpinRow &s : kSpins)
        cases.push_back({Host::Water, s.name, "QSpinBox", "0", {.label = s.label, .hint = s.hint, .unit = s.unit}});
    // Each rate row adds its volume box first and then its time box. For example, row 权限3 gives
    // Edit97 and Edit98, both expecting "0.03".
    for (const RateRow &r : kRates) {
        cases.push_back({Host::Water, r.flowBox, "QLineEdit", r.defaultText,
                         {.label = r.flowLabel, .hint = "计量模式下的费率,2字节, 单位0.001元/L", .unit = "元/升"}});
        cases.push_back({Host::Water, r.timeBox, "QLineEdit", r.defaultText,
                         {.label = r.timeLabel, .hint = "计时模式下的费率,2字节, 单位0.001元/秒", .unit = "元/秒"}});
    }
    // Returned by value; ValuesIn copies the elements when the suite is instantiated.
    return cases;
}

class ControlLayout : public ::testing::TestWithParam<ControlCase> {};

// Runs once per control from allControls and builds a fresh host each time, so no case sees state
// left by another.
TEST_P(ControlLayout, ShowsWhatTheOperatorExpectsAtStart)
{
    const ControlCase &c = GetParam();
    std::unique_ptr<QWidget> root = makeHost(c.host);
    // Stops this case when expectControl reported a fatal failure, so the kind-specific checks
    // below run only after it finished without one.
    ASSERT_NO_FATAL_FAILURE(tallydesk::testing::expectControl(root.get(), c));
    // qobject_cast of a null pointer yields null, so a control that is not found skips both
    // branches below.
    QWidget *w = findNamed<QWidget>(root.get(), c.name);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // Every line edit in the table must be editable at start, including those whose default is
        // empty.
        EXPECT_FALSE(edit->isReadOnly());
    }
    if (auto *spin = qobject_cast<QSpinBox *>(w)) {
        // The range 0 to 65535 is the span of an unsigned 2-byte value (2^16 − 1), the size that
        // several of the hints give for these parameters.
        EXPECT_EQ(spin->minimum(), 0);
        EXPECT_EQ(spin->maximum(), 65535);
        EXPECT_EQ(spin->singleStep(), 1);
        EXPECT_EQ(spin->value(), 0);
    }
}

// controlCaseName turns each case into a unique gtest name, which gtest needs for every instance.
INSTANTIATE_TEST_SUITE_P(Pages, ControlLayout, ::testing::ValuesIn(allControls()),
                         tallydesk::testing::controlCaseName);

// ---------------------------------------------------------------------------
// Table 2: combo boxes, their items, what they show at start, and the keys of
// the card-read types.

struct ComboCase {
    Host host;
    const char *name;
    std::vector<const char *> items;
    // -1 means no item is selected.
    int currentIndex;
    // The text expected from currentText(). For an editable combo this is the edit text, so it can
    // be set while currentIndex is -1, as for ComboBox3.
    const char *editText;
    bool editable;
    std::vector<int> keys; // item data; empty: none expected
};

// gtest prints a parameter through this overload in failure messages, instead of dumping the
// struct's bytes.
void PrintTo(const ComboCase &c, std::ostream *os)
{
    *os << hostName(c.host) << "/" << c.name;
}

// cbsta and dbReadCardType both start without a selection and empty text. Only dbReadCardType is
// not editable, and only it has keys to check.
const ComboCase kCombos[] = {
    {Host::OnlineTrade, "cbsta", {"普通交易", "联机交易", "记账交易"}, -1, "", true, {}},
    {Host::OnlineTrade, "dbReadCardType", {"读序列号", "Tarnwick读卡方式"}, -1, "", false, {0, 1}},
    {Host::Water, "ComboBox1", {"A秘钥", "B秘钥"}, 0, "A秘钥", true, {}},
    {Host::Water, "ComboBox2", {"正常交易", "联机交易"}, 0, "正常交易", true, {}},
    // shows "计量" although nothing is chosen yet
    {Host::Water, "ComboBox3", {"计量", "计时", "混合", "计费", "计次"}, -1, "计量", true, {}},
    {Host::Water, "ComboBox6", {"否", "是"}, 0, "否", true, {}},
    {Host::Water, "ComboBox4", {"否", "是"}, 0, "否", true, {}},
    {Host::Water, "ComboBox5", {"否", "是"}, 0, "否", true, {}},
};

class ComboLayout : public ::testing::TestWithParam<ComboCase> {};

TEST_P(ComboLayout, ItemsAndStartingChoice)
{
    const ComboCase &c = GetParam();
    std::unique_ptr<QWidget> root = makeHost(c.host);
    auto *combo = findNamed<QComboBox>(root.get(), c.name);
    ASSERT_NE(combo, nullptr);
    // An assertion rather than an expectation, so the item loop never indexes past c.items.
    ASSERT_EQ(combo->count(), int(c.items.size()));
    for (int i = 0; i < combo->count(); ++i)
        EXPECT_EQ(combo->itemText(i), QString::fromUtf8(c.items[i])) << "item " << i;
    EXPECT_EQ(combo->currentIndex(), c.currentIndex);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.editText));
    EXPECT_EQ(combo->isEditable(), c.editable);
    // Only the first keys.size() items are checked. An empty keys list skips this loop entirely.
    for (size_t i = 0; i < c.keys.size(); ++i) {
        bool ok = false;
        // toInt with ok tells a missing key from a key of 0: an invalid QVariant yields 0 with ok
        // false. Without ok, a missing key on the first dbReadCardType item would pass.
        EXPECT_EQ(combo->itemData(int(i)).toInt(&ok), c.keys[i]);
        EXPECT_TRUE(ok) << "item " << i << " has no key";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ComboLayout, ::testing::ValuesIn(kCombos),
                         [](const ::testing::TestParamInfo<ComboCase> &info) {
                             // Host name plus combo name, for example "<host>_ComboBox1". Designer
                             // names are unique within a host, so each instance name is unique.
                             return std::string(hostName(info.param.host)) + "_" + info.param.name;
                         });

// ---------------------------------------------------------------------------
// Lists, memos, notes in red, the QR picture, positions.

bool isPrivateAddress(const QString &text)
{
    // Text that does not parse gives an address with an unknown protocol, so the function returns
    // false.
    const QHostAddress a(text);
    return a.protocol() == QAbstractSocket::IPv4Protocol
        && (a.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8)
            || a.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12)
            || a.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16));
}

void expectColumns(QTreeWidget *list, const std::vector<std::pair<const char *, int>> &columns)
{
    // A fatal assertion in a void helper returns only from the helper. The caller's test goes on,
    // with the failure recorded.
    ASSERT_EQ(list->columnCount(), int(columns.size()));
    for (int i = 0; i < list->columnCount(); ++i) {
        EXPECT_EQ(list->headerItem()->text(i), QString::fromUtf8(columns[i].first)) << "column " << i;
        // A width of 0 in the expected list means that column's width is not checked.
        if (columns[i].second > 0) {
            EXPECT_EQ(list->columnWidth(i), columns[i].second) << "column " << i;
        }
    }
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(TradeRegistry, ColumnsAndTheOneTerminalRegisteredAtStart)
{
    const std::unique_ptr<QWidget> page = makeHost(Host::OnlineTrade);
    auto *list = findNamed<QTreeWidget>(page.get(), "lvClocks");
    ASSERT_NE(list, nullptr);
    // The first column's width is left unchecked, while the address and port columns must be
    // exactly 120 and 100.
    expectColumns(list, {{"机号", 0}, {"设备IP", 120}, {"设备端口", 100}});
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem *row = list->topLevelItem(0);
    EXPECT_EQ(row->text(0), QStringLiteral("60"));
    // The address is checked only as a private IPv4 one, not as a fixed value.
    EXPECT_TRUE(isPrivateAddress(row->text(1))) << row->text(1).toStdString();
    EXPECT_EQ(row->text(2), QStringLiteral("4001"));
    // The selection stays visible while another control has the focus.
    EXPECT_EQ(list->palette().color(QPalette::Inactive, QPalette::Highlight),
              list->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST(UploadList, ColumnsAndEmptyAtStart)
{
    const std::unique_ptr<QWidget> page = makeHost(Host::Upload);
    auto *list = findNamed<QTreeWidget>(page.get(), "lvClock");
    ASSERT_NE(list, nullptr);
    expectColumns(list, {{"机号", 0}, {"Serial_no", 120}, {"IP", 120}, {"Port", 0}, {"状态", 0}});
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST(TradeLog, RunsAlongThePageBottomWithAScrollBar)
{
    // makeShown, not makeHost, because this test reads geometry, which needs a laid-out page.
    const std::unique_ptr<QWidget> page = makeShown(Host::OnlineTrade);
    ASSERT_NE(page, nullptr);
    auto *memo = findNamed<tallydesk::LogView>(page.get(), "Memo3");
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The page's inner area, with both the widget contents margins and its layout's margins
    // removed. The log must reach its bottom, left and right edges.
    const QRect area = page->contentsRect().marginsRemoved(page->layout()->contentsMargins());
    EXPECT_EQ(memo->geometry().bottom(), area.bottom());
    EXPECT_EQ(memo->geometry().left(), area.left());
    EXPECT_EQ(memo->geometry().right(), area.right());
    // Only visible direct children are compared. Each must end at or above the log's top edge.
    for (QWidget *w : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w != memo && w->isVisible()) {
            EXPECT_LE(w->geometry().bottom(), memo->geometry().top()) << w->objectName().toStdString();
        }
    }
}

TEST(WaterSheets, ParameterSheetFirstRateSheetSecondButtonsBelow)
{
    const std::unique_ptr<QWidget> page = makeShown(Host::Water);
    ASSERT_NE(page, nullptr);
    auto *sheets = findNamed<QTabWidget>(page.get(), "PageControl2");
    ASSERT_NE(sheets, nullptr);
    // Exactly two sheets, so widget(0) and widget(1) below always exist.
    ASSERT_EQ(sheets->count(), 2);
    EXPECT_EQ(sheets->widget(0)->objectName(), QStringLiteral("TabSheet8"));
    EXPECT_EQ(sheets->tabText(0), QStringLiteral("水控参数"));
    EXPECT_EQ(sheets->widget(1)->objectName(), QStringLiteral("TabSheet9"));
    EXPECT_EQ(sheets->tabText(1), QStringLiteral("水控费率"));
    // The parameter sheet is the one shown at start.
    EXPECT_EQ(sheets->currentIndex(), 0);
    // The sheet notes sit on their own sheets, the rate boxes on the rate sheet.
    EXPECT_NE(findNamed<QLabel>(sheets->widget(0), "Label25"), nullptr);
    EXPECT_NE(findNamed<QLabel>(sheets->widget(1), "Label26"), nullptr);
    EXPECT_NE(findNamed<QLineEdit>(sheets->widget(1), "Edit108"), nullptr);
    // ComboBox5, the circular-storage choice, belongs to the parameter sheet, not to the rate
    // sheet.
    EXPECT_NE(findNamed<QComboBox>(sheets->widget(0), "ComboBox5"), nullptr);
    for (const char *name : {"Button27", "Button26"}) {
        auto *button = findNamed<QPushButton>(page.get(), name);
        ASSERT_NE(button, nullptr);
        EXPECT_GE(button->geometry().top(), sheets->geometry().bottom()) << name;
    }
}

TEST(RedNotes, StatusLabelsAreRed)
{
    const std::unique_ptr<QWidget> upload = makeHost(Host::Upload);
    const std::unique_ptr<QWidget> trade = makeHost(Host::OnlineTrade);
    for (QLabel *label : {findNamed<QLabel>(upload.get(), "Label15"), findNamed<QLabel>(trade.get(), "Label11")}) {
        ASSERT_NE(label, nullptr);
        // ensurePolished applies the style and any style sheet before the palette is read.
        // Otherwise the colour could still be the default.
        label->ensurePolished();
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red))
            << label->objectName().toStdString();
    }
    auto *status = findNamed<QLabel>(trade.get(), "Label11");
    // pixelSize() returns -1 when the font was set in points, so this also requires the size to
    // have been set in pixels.
    EXPECT_EQ(status->font().pixelSize(), 14);
}

TEST(QrPicture, IsASquareOf137PixelsThatStretchesItsImage)
{
    const std::unique_ptr<QWidget> page = makeShown(Host::OnlineTrade);
    ASSERT_NE(page, nullptr);
    auto *image = findNamed<QLabel>(page.get(), "Image1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(137, 137));
    EXPECT_TRUE(image->hasScaledContents());
    // The picture starts empty. hasScaledContents means any later image is stretched to the 137 ×
    // 137 square.
    EXPECT_TRUE(image->pixmap().isNull());
    ASSERT_NE(image->parentWidget(), nullptr);
    // The picture sits inside the QFrame "Bevel1" from the control table.
    EXPECT_EQ(image->parentWidget()->objectName(), QStringLiteral("Bevel1"));
}

// Every input either has a label beside it or an accessible name, so a screen
// reader (and a driver through the accessibility interface) can find it.
TEST(Accessibility, EveryInputIsNamed)
{
    for (Host host : {Host::Upload, Host::OnlineTrade, Host::Water, Host::ClockDialog}) {
        std::unique_ptr<QWidget> root = makeHost(host);
        for (QWidget *w : root->findChildren<QWidget *>()) {
            // The kinds counted as inputs: single-line and multi-line edits, combo and spin boxes,
            // the log view and tree lists. Labels and buttons are not checked here.
            const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
                || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<tallydesk::LogView *>(w)
                || qobject_cast<QTreeWidget *>(w);
            // Unnamed widgets and Qt's internal "qt_" children are skipped, so only designer-named
            // controls are checked.
            if (!input || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            if (qobject_cast<QComboBox *>(w->parentWidget()) || qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
                continue; // the edit inside a combo or spin box
            EXPECT_TRUE(tallydesk::testing::isNamedForScreenReaders(root.get(), w))
                << hostName(host) << "/" << w->objectName().toStdString();
        }
    }
}

// Only the size hint is compared with kPageRoom here. The pages are not shown, so placement is not
// checked.
TEST(PageFit, EveryPageFitsItsTabInTheMainWindow)
{
    for (Host host : {Host::Upload, Host::OnlineTrade, Host::Water}) {
        std::unique_ptr<QWidget> page = makeHost(host);
        const QSize needed = page->minimumSizeHint();
        EXPECT_LE(needed.width(), tallydesk::testing::kPageRoom.width()) << hostName(host);
        EXPECT_LE(needed.height(), tallydesk::testing::kPageRoom.height()) << hostName(host);
    }
}

TEST(PageNames, EachPageCarriesItsDesignerNameAndCaption)
{
    const struct {
        Host host;
        const char *name, *caption;
    } pages[] = {{Host::Upload, "TabSheet6", "主动上传"},
                 {Host::OnlineTrade, "TabSheet7", "联机交易"},
                 {Host::Water, "TabSheet10", "水控机"}};
    for (const auto &p : pages) {
        std::unique_ptr<QWidget> page = makeHost(p.host);
        // The designer name and the tab caption are both read from the page itself.
        EXPECT_EQ(page->objectName(), QString::fromUtf8(p.name));
        EXPECT_EQ(page->windowTitle(), QString::fromUtf8(p.caption));
    }
}

// ---------------------------------------------------------------------------
// The add-terminal dialog.

TEST(ClockDialog, CaptionFixedBorderAndFont)
{
    TfrmDlgClock dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新增设备"));
    // Equal minimum and maximum sizes mean the dialog cannot be resized, which is its fixed
    // border.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    // A pixel size of 12. A font set in points would report -1 here.
    EXPECT_EQ(dialog.font().pixelSize(), 12);
    EXPECT_EQ(dialog.font().family(), QStringLiteral("宋体"));
    // Closes the shown dialog before it is destroyed.
    dialog.reject();
}

struct OkCase {
    const char *id, *ip, *port;
    // Without a message, the test also checks that the three getters return the texts exactly as
    // typed.
    const char *message; // nullptr: the dialog closes with OK
};

// The values are quoted, so a blank case prints as id=' ' and stays visible in failure output.
void PrintTo(const OkCase &c, std::ostream *os)
{
    *os << "id='" << c.id << "' ip='" << c.ip << "' port='" << c.port << "'";
}

class ClockDialogOk : public ::testing::TestWithParam<OkCase> {};

TEST_P(ClockDialogOk, RefusesOnlyEmptyBoxesInOrder)
{
    const OkCase &c = GetParam();
    // Declared before the dialog, so it is destroyed after it and records every message box shown
    // during the dialog's life.
    tallydesk::testing::RecordingDialogs recorded;
    TfrmDlgClock dialog;
    dialog.show();
    // setText fills the boxes directly, without key events.
    const std::pair<const char *, const char *> typed[] = {{"edtClock_id", c.id}, {"edtIP", c.ip}, {"edtPort", c.port}};
    for (const auto &[name, text] : typed) {
        auto *edit = findNamed<QLineEdit>(&dialog, name);
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(QString::fromUtf8(text));
    }
    auto *ok = findNamed<QPushButton>(&dialog, "btnOK");
    ASSERT_NE(ok, nullptr);
    // A single click on OK must either close the dialog or show exactly one message.
    QTest::mouseClick(ok, Qt::LeftButton);
    if (c.message) {
        // One plain message box, and the dialog stays open.
        EXPECT_EQ(recorded.shown, QStringList{QStringLiteral("message: ") + QString::fromUtf8(c.message)});
        EXPECT_TRUE(dialog.isVisible());
        // result() is still 0 because the dialog never finished.
        EXPECT_EQ(dialog.result(), 0);
    } else {
        EXPECT_EQ(recorded.shown, QStringList());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // On acceptance the getters return the texts exactly as typed, blanks included.
        EXPECT_EQ(dialog.clockIdText(), QString::fromUtf8(c.id));
        EXPECT_EQ(dialog.ipText(), QString::fromUtf8(c.ip));
        EXPECT_EQ(dialog.portText(), QString::fromUtf8(c.port));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ClockDialogOk,
    ::testing::Values(OkCase{"", "", "", "机号不能为空"},           // first empty box wins
                      OkCase{"", "127.0.0.1", "4001", "机号不能为空"},
                      OkCase{"61", "", "", "IP地址不能为空"},
                      OkCase{"61", "127.0.0.1", "", "端口不能为空"},
                      OkCase{"61", "127.0.0.1", "4001", nullptr},
                      OkCase{" ", " ", " ", nullptr},                // a blank is text
                      OkCase{"abc", "host", "port", nullptr},        // numbers are checked at launch
                      // the terminal table holds 15 address bytes: longer is refused, not cut
                      OkCase{"61", "127.100.100.200", "4001", nullptr},
                      OkCase{"61", "127.100.100.2001", "4001", "IP地址不能超过15个字符"},
                      OkCase{"61", "127.100.100.2001", "", "IP地址不能超过15个字符"},
                      OkCase{"61", "七个汉字的地址", "4001", nullptr},     // 14 bytes
                      OkCase{"61", "八个汉字的长地址", "4001", "IP地址不能超过15个字符"})); // 16 bytes

TEST(ClockDialog, CancelClosesWithoutMessage)
{
    // Cancel must close the dialog without any message box, so recorded.shown stays empty.
    tallydesk::testing::RecordingDialogs recorded;
    TfrmDlgClock dialog;
    dialog.show();
    auto *cancel = findNamed<QPushButton>(&dialog, "btnCancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Cancel gives the rejected result, unlike the 0 left by a refused OK, where the dialog stays
    // open.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(recorded.shown, QStringList());
}

} // namespace
