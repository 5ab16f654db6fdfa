/*
 * Reads the terminal's eight work-mode values and shows chosen bits of them as check boxes.
 * Writing reads the values afresh, changes only the shown bits and a set of forced bits, and sends
 * all eight back. The same-card and different-card swipe intervals are read and written separately
 * through two spin boxes. Every handler first asks for a plain link and stops without one.
 */
#include "pages/swipe_page.h"

#include "core/dialogs.h"
#include "core/handler.h"
#include "core/sdk.h"
#include "core/settings_rules.h"
#include "core/spin_boxes.h"
#include "ui_swipe_page.h"

using namespace tallydesk;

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

// Looks up the boxes by object name on every call, so a box renamed in the form no longer matches
// and trips the assertion in debug builds.
std::array<SwipePage::ModeSwitch, kSwipeSwitches.size()> SwipePage::switches() const
{
    // Each switch in the box of its name: checkWhite in cbCheckWhite.
    std::array<ModeSwitch, kSwipeSwitches.size()> boxes{};
    for (std::size_t i = 0; i < kSwipeSwitches.size(); ++i) {
        const QString name = QString::fromLatin1(kSwipeSwitches[i].name);
        boxes[i] = {kSwipeSwitches[i].value, kSwipeSwitches[i].bit,
                    findChild<QCheckBox *>(QStringLiteral("cb") + name.front().toUpper() + name.mid(1))};
        Q_ASSERT(boxes[i].box);
    }
    return boxes;
}

bool SwipePage::readWorkModes(WorkModes &modes)
{
    // Zeroed here whatever the caller passed in; modes[0] holds value 1 and modes[7] value 8.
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
    // A failed read leaves every box as it was.
    if (!readWorkModes(modes))
        return;
    for (const ModeSwitch &s : switches())
        s.box->setChecked(bitOf(workModeValue(modes, s.value), s.bit));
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
        putBit(workModeValue(modes, s.value), s.bit, s.box->isChecked());
    // Applied after the boxes, so a forced bit wins over a box for the same bit.
    for (const ForcedBit &f : kForcedWorkModeBits)
        putBit(workModeValue(modes, f.value), f.bit, f.set);
    // Only success is reported here.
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
    // On failure both spin boxes keep their values.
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
