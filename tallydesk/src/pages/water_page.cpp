#include "pages/water_page.h"

#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/sdk.h"
#include "core/setting_choices.h"
#include "core/spin_boxes.h"
#include "core/text_codec.h"
#include "pages/water_params.h"
#include "ui_water_page.h"

#include <cstring>

using namespace tallydesk;

namespace {

// Selects the item whose index is `code`; a code without an item leaves the
// box with no item selected (and no text).
void selectCode(QComboBox *box, int64_t code)
{
    if (code >= 0 && code < box->count())
        selectItem(box, static_cast<int>(code));
    else
        showText(box, QString());
}


int32_t &member(water::Values &values, const char *key)
{
    return values[static_cast<std::size_t>(water::memberIndex(key))];
}

water::Width widthOf(const char *key)
{
    return water::kMembers[static_cast<std::size_t>(water::memberIndex(key))].width;
}

} // namespace

WaterPage::WaterPage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent), ui(std::make_unique<Ui::WaterPage>())
{
    ui->setupUi(this);

    // The choices the terminal's settings take and the key's length, shared
    // with the command line's checks.
    ui->ComboBox1->addItems(choices::waterKeyTypes());
    ui->ComboBox2->addItems(choices::waterTradeModes());
    ui->ComboBox3->addItems(choices::waterTradeMethods());
    ui->Edit13->setMaxLength(choices::kWaterKeyMaxLength);

    for (QComboBox *box : {ui->ComboBox1, ui->ComboBox2, ui->ComboBox3, ui->ComboBox4, ui->ComboBox5, ui->ComboBox6})
        makeEditableChoice(box);
    // The trade method box starts showing "计量" without any item chosen:
    // until the operator picks one, the method sent is "none" (-1).
    showText(ui->ComboBox3, QStringLiteral("计量"));

    onClick(ui->Button19, this, &WaterPage::Button19Click);
    onClick(ui->Button20, this, &WaterPage::Button20Click);
    onClick(ui->Button21, this, &WaterPage::Button21Click);
    onClick(ui->Button23, this, &WaterPage::Button23Click);
    onClick(ui->Button26, this, &WaterPage::Button26Click);
    onClick(ui->Button27, this, &WaterPage::Button27Click);
}

WaterPage::~WaterPage() = default;

std::vector<WaterPage::SpinMember> WaterPage::spinMembers() const
{
    return {
        {"FixModelTimeBasic", ui->SpinEdit1},   {"ByFlowBasic", ui->SpinEdit4},
        {"ByTimeBasic", ui->SpinEdit5},         {"ByCountBasic", ui->SpinEdit6},
        {"ByCountMaxTime", ui->SpinEdit8},      {"ByCountMaxFlow", ui->SpinEdit9},
        {"OneLPulse", ui->SpinEdit2},           {"DayConsumeMaxCount", ui->SpinEdit10},
        {"DayConsumeMaxMoney", ui->SpinEdit12}, {"SigleConsumeMax", ui->SpinEdit11},
        {"DayConsumeMaxMinute", ui->SpinEdit13}, {"DayConsumeMaxFlow", ui->SpinEdit14},
        {"TransferBasic", ui->SpinEdit3},       {"TimeSpan", ui->SpinEdit7},
    };
}

std::vector<WaterPage::RateMember> WaterPage::rateMembers() const
{
    return {
        {"FlowRate", ui->Edit109},      {"TimeRate", ui->Edit110},      {"Auth1FlowRate", ui->Edit93},
        {"Auth1TimeRate", ui->Edit94},  {"Auth2FlowRate", ui->Edit95},  {"Auth2TimeRate", ui->Edit96},
        {"Auth3FlowRate", ui->Edit97},  {"Auth3TimeRate", ui->Edit98},  {"Auth4FlowRate", ui->Edit99},
        {"Auth4TimeRate", ui->Edit100}, {"Auth5FlowRate", ui->Edit101}, {"Auth5TimeRate", ui->Edit104},
        {"Auth6FlowRate", ui->Edit102}, {"Auth6TimeRate", ui->Edit103}, {"Auth7FlowRate", ui->Edit105},
        {"Auth7TimeRate", ui->Edit106}, {"Auth8FlowRate", ui->Edit107}, {"Auth8TimeRate", ui->Edit108},
    };
}

std::vector<WaterPage::OptionBit> WaterPage::optionBits() const
{
    return {
        {water::kReserveNewRateBit, ui->ComboBox6},
        {water::kReserveLimitYearsBit, ui->ComboBox4},
        {water::kReserveCircularBit, ui->ComboBox5},
    };
}

void WaterPage::Button19Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const int32_t sector = strToInt(ui->Edit12->text());
    // 0 when the box only shows a typed text.
    const int32_t keyType = choices::waterKeyTypeCode(chosenIndex(ui->ComboBox1));
    const QByteArray key = toCp936(ui->Edit13->text());
    showOutcome(sdk().SetWaterDevSector(link(), sector, keyType, key.constData()).succeeded(),
                QStringLiteral("设置读卡参数成功"), QStringLiteral("设置读卡参数失败"));
}

void WaterPage::Button20Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    TextPointer key(TARNWICK_SHORT_TEXT_BUFFER);
    int32_t sector = 0;
    int32_t keyType = 0;
    if (!sdk().GetWaterDevSector(link(), &sector, &keyType, key.pointer()).succeeded()) {
        showMessage(QStringLiteral("获取读卡参数失败"));
        return;
    }
    ui->Edit12->setText(QString::number(sector));
    selectCode(ui->ComboBox1, choices::waterKeyTypeIndex(keyType));
    ui->Edit13->setText(key.text());
    showMessage(QStringLiteral("获取读卡参数成功"));
}

void WaterPage::Button21Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    showOutcome(sdk()
                    .SetWaterDevTradeModel(link(), chosenIndex(ui->ComboBox2), chosenIndex(ui->ComboBox3))
                    .succeeded(),
                QStringLiteral("设置交易模式/方式成功"), QStringLiteral("设置交易模式/方式失败"));
}

void WaterPage::Button23Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    int32_t mode = 0;
    int32_t method = 0;
    if (!sdk().GetWaterDevTradeModel(link(), &mode, &method).succeeded()) {
        showMessage(QStringLiteral("获取交易模式/方式失败"));
        return;
    }
    selectCode(ui->ComboBox2, mode);
    selectCode(ui->ComboBox3, method);
    showMessage(QStringLiteral("获取交易模式/方式成功"));
}

void WaterPage::Button26Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    water::Values values{};
    for (const SpinMember &m : spinMembers())
        member(values, m.key) = water::reduce(spinValue(m.box), widthOf(m.key));
    // A bit is set only by the item "是"; a box showing a typed text counts
    // as "否".
    int32_t reserve = 0;
    for (const OptionBit &o : optionBits())
        if (chosenIndex(o.box) == 1)
            reserve |= 1 << o.bit;
    member(values, "Reserve") = reserve;
    // Every rate is converted before anything is sent: a text that is not a
    // number ends the handler here with the conversion error.
    for (const RateMember &r : rateMembers())
        member(values, r.key) = water::rateHundredths(r.box->text());

    const QByteArray text = water::writeParamText(values);
    showOutcome(sdk().SetWaterDevParam(link(), text.constData()).succeeded(),
                QStringLiteral("设置水控参数/费率成功"), QStringLiteral("设置水控参数/费率失败"));
}

void WaterPage::Button27Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const QString failed = QStringLiteral("获取水控参数/费率失败");
    // The text belongs to the library and stays valid until our next call.
    char *json = nullptr;
    if (!sdk().GetWaterDevParam(link(), &json).succeeded()) {
        showMessage(failed);
        return;
    }
    // Every member is read and checked before any box changes: a reply that
    // is not taken whole changes nothing.
    const water::ReadOutcome read = json ? water::readParamText(json, std::strlen(json))
                                         : water::ReadOutcome{std::nullopt, QStringLiteral("没有返回参数文本")};
    if (!read.values) {
        showMessage(messageLines({failed, read.error}));
        return;
    }
    const water::Values &values = *read.values;
    const int32_t reserve = values[static_cast<std::size_t>(water::memberIndex("Reserve"))];
    for (const OptionBit &o : optionBits())
        selectItem(o.box, (reserve >> o.bit) & 1);
    // The spin boxes limit what they show to their range (0 to 65535).
    for (const SpinMember &m : spinMembers())
        m.box->setValue(values[static_cast<std::size_t>(water::memberIndex(m.key))]);
    for (const RateMember &r : rateMembers())
        r.box->setText(water::rateText(values[static_cast<std::size_t>(water::memberIndex(r.key))]));
    showMessage(QStringLiteral("获取水控参数/费率成功"));
}
