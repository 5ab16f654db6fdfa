// "名单管理" against the real device library and the terminal emulator, over
// TCP on 127.0.0.1 and over the emulator's serial pseudo-terminal: entries of
// three lists downloaded, checked byte for byte as the terminal holds them,
// read back into Lv2, deleted, read again, cleared, and the totals; Chinese
// names through the whole round trip.
#include "end_to_end_test.h"

#include "core/combo_boxes.h"
#include "core/sdk.h"
#include "core/text_codec.h"

#include <QComboBox>
#include <QTreeWidget>

#include <tarnwick.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A second link of the test's own to the emulator, over TCP, to look at the
// entries exactly as the terminal holds them.
class RawLink {
public:
    explicit RawLink(int port)
    {
        handle_ = librarySdk().OpenClientSocket("127.0.0.1", port);
        if (handle_ > 0 && !librarySdk().CallClock(handle_, 24))
            handle_ = 0;
    }
    ~RawLink()
    {
        if (handle_ > 0)
            librarySdk().ClosePortHandle(handle_);
    }
    bool ok() const { return handle_ > 0; }
    std::vector<TNameListRecord> entries() const
    {
        std::vector<TNameListRecord> all;
        for (int32_t first = 0;; first += TARNWICK_PAGE_RECORDS) {
            TNameListRecord page[TARNWICK_PAGE_RECORDS];
            int32_t count = TARNWICK_PAGE_RECORDS;
            if (!librarySdk().ReadDeviceListCard(handle_, first, &count, page) || count <= 0)
                break;
            all.insert(all.end(), page, page + count);
        }
        return all;
    }
    bool download(TNameListRecord entry) const { return librarySdk().DownLoadNameList(handle_, 1, &entry) == 0; }

private:
    int32_t handle_ = 0;
};

std::string bytesOf(const TNameListRecord &e)
{
    return std::string(reinterpret_cast<const char *>(&e), sizeof e);
}

std::string gbk(const QString &text)
{
    return toCp936(text).toStdString();
}

// The entry as the page must build it, written at raw offsets.
struct Expected {
    std::string bytes = std::string(356, '\0');
    Expected &i32(std::size_t offset, int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
        return *this;
    }
    Expected &text(std::size_t offset, const std::string &value)
    {
        bytes.replace(offset, value.size(), value);
        return *this;
    }
};

class NameListEndToEnd : public EndToEndTest {
protected:
    void SetUp() override
    {
        start();
        connectToEmulator();
    }

    QStringList rows() const
    {
        const auto *lv2 = find<QTreeWidget>("Lv2");
        QStringList out;
        for (int i = 0; i < lv2->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = lv2->topLevelItem(i);
            out << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2);
        }
        return out;
    }
    void download(int item, const QString &card, const QString &name, const QString &physical = {})
    {
        selectItem(find<QComboBox>("NLType"), item);
        edit("Edit8")->setText(card);
        edit("Edit9")->setText(name);
        edit("Edit41")->setText(physical);
        dialogs.clear();
        button("BitBtn6")->click();
        EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("名单下载成功！"))) << emulator.Output();
    }
    QStringList press(const char *name)
    {
        dialogs.clear();
        button(name)->click();
        return dialogs.messages;
    }
};

TEST_P(NameListEndToEnd, DownloadReadDeleteReadClearAndTotals)
{
    download(0, QStringLiteral("1001"), QStringLiteral("李四"));
    download(1, QStringLiteral("1002"), QStringLiteral("王五"));
    download(5, QStringLiteral("1003"), QStringLiteral("张三"), QStringLiteral("168496141"));

    RawLink raw(emulator.port());
    ASSERT_TRUE(raw.ok());
    const auto held = raw.entries();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(bytesOf(held[0]),
              Expected{}.i32(0, 0).text(4, "1001").text(40, gbk(QStringLiteral("李四"))).i32(220, 16).i32(236, 199).bytes);
    EXPECT_EQ(bytesOf(held[1]), Expected{}
                                    .i32(0, 1)
                                    .text(4, "1002")
                                    .text(24, "TEST")
                                    .text(40, gbk(QStringLiteral("王五")))
                                    .text(216, "1234")
                                    .i32(220, 16)
                                    .text(296, "ABCDEF12")
                                    .bytes);
    EXPECT_EQ(bytesOf(held[2]), Expected{}
                                    .i32(0, 12)
                                    .text(4, "1003")
                                    .text(24, "000001")
                                    .text(40, gbk(QStringLiteral("张三")))
                                    .i32(224, 100)
                                    .i32(228, 2)
                                    .text(240, "2021020120991231")
                                    .text(296, "D0C0B0A")
                                    .text(305, "20991231")
                                    .bytes);

    EXPECT_THAT(press("BitBtn4"), IsEmpty());
    EXPECT_THAT(rows(), ElementsAre(QStringLiteral("黑名单|1001|李四"), QStringLiteral("白名单|1002|王五"),
                                    QStringLiteral("补贴名单|1003|张三")));

    edit("Edit10")->setText(QStringLiteral("1002"));
    EXPECT_THAT(press("BitBtn7"), ElementsAre(QStringLiteral("删除成功！")));
    EXPECT_THAT(press("BitBtn7"), ElementsAre(QStringLiteral("删除失败！"))) << "nothing left to delete";
    edit("Edit11")->setText(QStringLiteral("1001"));
    const QStringList deleted = press("BitBtn8");
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_TRUE(deleted[0].startsWith(QStringLiteral("删除成功！耗时"))) << deleted[0].toStdString();

    EXPECT_THAT(press("BitBtn4"), IsEmpty());
    EXPECT_THAT(rows(), ElementsAre(QStringLiteral("黑名单(删)|1001|李四"), QStringLiteral("白名单(删)|1002|王五"),
                                    QStringLiteral("补贴名单|1003|张三")));
    EXPECT_THAT(press("Button22"), ElementsAre(QStringLiteral("16,1001,李四\r\n17,1002,王五\r\n12,1003,张三")));

    EXPECT_THAT(press("BitBtn1"), IsEmpty());
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("0"));
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("0"));
    EXPECT_EQ(edit("Edit7")->text(), QStringLiteral("100000"));

    dialogs.answers = {true};
    EXPECT_THAT(press("BitBtn17"), ElementsAre(QStringLiteral("名单清空成功！")));
    EXPECT_TRUE(raw.entries().empty());
    EXPECT_THAT(press("BitBtn4"), IsEmpty());
    EXPECT_THAT(rows(), IsEmpty());
    edit("Edit7")->clear();
    EXPECT_THAT(press("BitBtn1"), IsEmpty());
    EXPECT_EQ(edit("Edit7")->text(), QStringLiteral("100000"));
}

TEST_P(NameListEndToEnd, ChineseNamesSurviveTheRoundTripAndAFullNameFieldShowsNothingAfterIt)
{
    // Fifteen bytes, the longest name the page sends.
    download(1, QStringLiteral("2001"), QStringLiteral("七个汉字七个汉a"));
    // Sixteen bytes without a terminator, as another program may store it.
    RawLink raw(emulator.port());
    ASSERT_TRUE(raw.ok());
    TNameListRecord full;
    std::memset(&full, 0, sizeof full);
    full.ListType = 1;
    std::memcpy(full.CardNo, "12345678901234567890", 20);
    const std::string name = gbk(QStringLiteral("八个汉字八个汉字"));
    ASSERT_EQ(name.size(), sizeof full.Name);
    std::memcpy(full.Name, name.data(), name.size());
    std::memset(full.Reserved56, 'X', sizeof full.Reserved56);
    ASSERT_TRUE(raw.download(full));

    EXPECT_THAT(press("BitBtn4"), IsEmpty());
    EXPECT_THAT(rows(), ElementsAre(QStringLiteral("白名单|2001|七个汉字七个汉a"),
                                    QStringLiteral("白名单|12345678901234567890|八个汉字八个汉字")));
    EXPECT_THAT(press("Button22"),
                ElementsAre(QStringLiteral("1,2001,七个汉字七个汉a\r\n1,12345678901234567890,八个汉字八个汉字")));
}

TEST_P(NameListEndToEnd, ATerminalHoldingTwentyEntriesIsReadWhole)
{
    ASSERT_TRUE(emulator.Command("gen-names 20", "generated 20"));
    ASSERT_TRUE(emulator.Command("del-name 1 1000000005", "1 marked deleted"));
    EXPECT_THAT(press("BitBtn4"), IsEmpty());
    const QStringList shown = rows();
    ASSERT_EQ(shown.size(), 20);
    EXPECT_EQ(shown[0], QStringLiteral("白名单|1000000001|GEN1"));
    EXPECT_EQ(shown[4], QStringLiteral("白名单(删)|1000000005|GEN5"));
    EXPECT_EQ(shown[19], QStringLiteral("白名单|1000000020|GEN20"));
    EXPECT_THAT(press("Button4"), ElementsAre(QStringLiteral("ListType,CardNo,PersonNo,Name,PhysicalCardNo")));
}

INSTANTIATE_TEST_SUITE_P(Links, NameListEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
