#include "pages/swipe_page.h"

#include "core/dialogs.h"
#include "core/handler.h"
#include "core/sdk.h"
#include "core/spin_boxes.h"
#include "ui_swipe_page.h"

using namespace tallydesk;

namespace {

// Bits the page does not show and always writes the same way, whatever the
// terminal held.
struct ForcedBit {
    int value;
    int bit;
    bool set;
};
constexpr ForcedBit kForcedBits[] = {
    {8, 0, false},
    {2, 2, true},
    {4, 7, true},
};

int32_t &modeValue(SwipePage::WorkModes &modes, int value)
{
    return modes[static_cast<std::size_t>(value - 1)];
}

void putBit(int32_t &word, int bit, bool set)
{
    const auto mask = static_cast<uint32_t>(1) << bit;
    auto bits = static_cast<uint32_t>(word);
    bits = set ? (bits | mask) : (bits & ~mask);
    word = static_cast<int32_t>(bits);
}

bool bitOf(int32_t word, int bit)
{
    return ((static_cast<uint32_t>(word) >> bit) & 1u) != 0;
}

// The different-card interval goes to the terminal in whole hundreds,
// rounded toward zero.
int32_t wholeHundreds(int32_t interval)
{
    return interval / 100 * 100;
}

} // namespace

SwipePage::SwipePage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent)
    , ui(std::make_unique<Ui::SwipePage>())
{
    ui->setupUi(this);
    // The model choice is a radio group whose item index is the button id.
    // It only guides the operator: the same bits are read and written for
    // either model.
    ui->RadioGroup1Items->setId(ui->RadioGroup1_0, 0);
    ui->RadioGroup1Items->setId(ui->RadioGroup1_1, 1);

    onClick(ui->btnGet, this, &SwipePage::btnGetClick);
    onClick(ui->btnSet, this, &SwipePage::btnSetClick);
    onClick(ui->Button33, this, &SwipePage::Button33Click);
    onClick(ui->Button34, this, &SwipePage::Button34Click);
}

SwipePage::~SwipePage() = default;

std::array<SwipePage::ModeSwitch, 11> SwipePage::switches() const
{
    // List checks (value 8), record storage (value 2), buzzer (value 4).
    return {{
        {8, 1, ui->cbCheckWhite},
        {8, 2, ui->cbCheckBlack},
        {2, 0, ui->cbSaveRecordInCircle},
        {2, 1, ui->cbSaveTimeOutRecord},
        {2, 3, ui->cbSaveBlackRecord},
        {2, 4, ui->cbSaveGrayRecord},
        {4, 2, ui->cbWarnBlack},
        {4, 3, ui->cbWarnGray},
        {4, 1, ui->cbWarnTimeOut},
        {4, 0, ui->cbBeepNormal},
        {4, 6, ui->cbUseExternalAlarm},
    }};
}

bool SwipePage::readWorkModes(WorkModes &modes)
{
    modes.fill(0);
    return sdk()
        .ReadAllDeviceWorkMode(link(), &modes[0], &modes[1], &modes[2], &modes[3], &modes[4], &modes[5],
                               &modes[6], &modes[7])
        .succeeded();
}

void SwipePage::btnGetClick()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    WorkModes modes{};
    if (!readWorkModes(modes))
        return;
    for (const ModeSwitch &s : switches())
        s.box->setChecked(bitOf(modeValue(modes, s.value), s.bit));
}

void SwipePage::btnSetClick()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    // Read-modify-write: every bit the page does not show keeps the
    // terminal's value.
    WorkModes modes{};
    if (!readWorkModes(modes))
        return;
    for (const ModeSwitch &s : switches())
        putBit(modeValue(modes, s.value), s.bit, s.box->isChecked());
    for (const ForcedBit &f : kForcedBits)
        putBit(modeValue(modes, f.value), f.bit, f.set);
    if (sdk()
            .SetAllDeviceWorkMode(link(), modes[0], modes[1], modes[2], modes[3], modes[4], modes[5], modes[6],
                                  modes[7])
            .succeeded())
        showMessage(QStringLiteral("设置成功"));
}

void SwipePage::Button33Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    int32_t sameCard = 0;
    int32_t diffCard = 0;
    if (!sdk().ReadCardTimeInterval_4G(link(), &sameCard, &diffCard).succeeded())
        return;
    ui->seSameCard->setValue(sameCard);
    ui->seDiffCard->setValue(diffCard);
}

void SwipePage::Button34Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    const int32_t sameCard = spinValue(ui->seSameCard);
    const int32_t diffCard = wholeHundreds(spinValue(ui->seDiffCard));
    showOutcome(sdk().SetCardTimeInterval_4G(link(), sameCard, diffCard).succeeded(),
                QStringLiteral("设置成功"), QStringLiteral("设置失败"));
}
