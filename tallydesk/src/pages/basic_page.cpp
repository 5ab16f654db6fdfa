#include "pages/basic_page.h"

#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/clock.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/sdk.h"
#include "ui_basic_page.h"

#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QStyle>

using namespace tallydesk;

namespace {
// lstGroups shows its items in this many columns.
constexpr int kGroupColumns = 20;
} // namespace

BasicPage::BasicPage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent), ui(std::make_unique<Ui::BasicPage>())
{
    ui->setupUi(this);
    // The anti-NFC sector box starts showing "14" with no item selected.
    makeEditableChoice(ui->cbSector);
    showText(ui->cbSector, QStringLiteral("14"));
    // Items flow top to bottom and wrap into columns (not settable in the
    // form file).
    ui->lstGroups->setWrapping(true);
    ui->lstGroups->viewport()->installEventFilter(this);

    // Pop-up menu of the privilege-group list.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("全选"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("反选"));
    N2->setObjectName(QStringLiteral("N2"));
    onTriggered(N1, this, &BasicPage::N1Click);
    onTriggered(N2, this, &BasicPage::N2Click);
    ui->lstGroups->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->lstGroups, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        PopupMenu1->popup(ui->lstGroups->viewport()->mapToGlobal(pos));
    });

    onClick(ui->Button1, this, &BasicPage::Button1Click);
    onClick(ui->Button2, this, &BasicPage::Button2Click);
    onClick(ui->Button8, this, &BasicPage::Button8Click);
    onClick(ui->Button5, this, &BasicPage::Button5Click);
}

BasicPage::~BasicPage() = default;

void BasicPage::Button1Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    double dateTime = 0;
    if (!device().ReadClockTime(link(), &dateTime).succeeded())
        return;
    showMessage(formatDateTime(dateTime));
}

void BasicPage::Button2Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    if (device().SetClockTime(link(), dateTimeToDays(now())).succeeded())
        showMessage(QStringLiteral("写入当前系统时间成功！"));
}

void BasicPage::Button8Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const int32_t clockId = strToIntDef(ui->edClockId->text(), 0);
    if (clockId <= 0) {
        showMessage(QStringLiteral("请输入正确的新机号！"));
        return;
    }
    if (device().SetClockID(link(), clockId).succeeded())
        showMessage(QStringLiteral("修改机号成功"));
}

void BasicPage::Button5Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    int32_t model = 0;
    double version = 0;
    int32_t readerType = 0;
    uint8_t phonePay = 0;
    int32_t cardFormat = 0;
    if (!device().GetClockModelEx(link(), &model, &version, &readerType, &phonePay, &cardFormat).succeeded())
        return;
    showMessage(messageLines({QStringLiteral("机型：") + QString::number(model),
                              QStringLiteral("版本：") + floatToStr(version),
                              QStringLiteral("读头类型：") + QString::number(readerType),
                              QStringLiteral("是否支持手机刷卡：") +
                                  (phonePay != 0 ? QStringLiteral("支持") : QStringLiteral("不支持")),
                              QStringLiteral("卡格式：") + QString::number(cardFormat)}));
}

void BasicPage::InitGroupList(int highest)
{
    QListWidget *list = ui->lstGroups;
    list->setUpdatesEnabled(false);
    list->clear();
    for (int group = 0; group <= highest; ++group) {
        auto *item = new QListWidgetItem(QString::number(group), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    list->setUpdatesEnabled(true);
}

namespace {

// Hourglass and no repainting of the list while every mark changes; both
// come back on every way out.
class GroupListUpdate {
public:
    explicit GroupListUpdate(QListWidget *list) : list_(list) { list_->setUpdatesEnabled(false); }
    ~GroupListUpdate() { list_->setUpdatesEnabled(true); }

private:
    HourglassCursor cursor_;
    QListWidget *list_;
};

} // namespace

void BasicPage::CheckAllGroups(bool state)
{
    GroupListUpdate update(ui->lstGroups);
    for (int i = 0; i < ui->lstGroups->count(); ++i)
        ui->lstGroups->item(i)->setCheckState(state ? Qt::Checked : Qt::Unchecked);
    ui->lblGroup->clear();
}

void BasicPage::InvertGroups()
{
    GroupListUpdate update(ui->lstGroups);
    for (int i = 0; i < ui->lstGroups->count(); ++i) {
        QListWidgetItem *item = ui->lstGroups->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    ui->lblGroup->clear();
}

void BasicPage::N1Click()
{
    CheckAllGroups(true);
}

void BasicPage::N2Click()
{
    InvertGroups();
}

bool BasicPage::eventFilter(QObject *watched, QEvent *event)
{
    // lstGroups lays its items out in a fixed number of columns: the column
    // width follows the list's width, but never hides a group number.
    if (watched == ui->lstGroups->viewport() && event->type() == QEvent::Resize) {
        QListWidget *list = ui->lstGroups;
        const QFontMetrics metrics = list->fontMetrics();
        const int needed = list->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                           metrics.horizontalAdvance(QStringLiteral("255")) + 14;
        const int width = qMax(list->viewport()->width() / kGroupColumns, needed);
        list->setGridSize(QSize(width, metrics.height() + 2));
    }
    return QWidget::eventFilter(watched, event);
}
