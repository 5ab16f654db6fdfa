#include "pages/basic_page.h"

#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/clock.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/sdk.h"
#include "core/settings_rules.h"
#include "core/text_codec.h"
#include "ui_basic_page.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include <array>
#include <memory>
#include <vector>

using namespace tallydesk;

namespace {
// lstGroups shows its items in this many columns.
constexpr int kGroupColumns = 20;

// cbSector: items "0" to "15" are sectors, item 16 "关闭" switches the
// protection off, which the terminal knows as sector code 255.
constexpr int kSectorOffItem = kNfcSectorLast + 1;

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

    onClick(ui->Button6, this, &BasicPage::Button6Click);
    onClick(ui->Button7, this, &BasicPage::Button7Click);
    onClick(ui->btnReadSection, this, &BasicPage::btnReadSectionClick);
    onClick(ui->btnWriteSection, this, &BasicPage::btnWriteSectionClick);
    onClick(ui->Button9, this, &BasicPage::Button9Click);
    onClick(ui->Button24, this, &BasicPage::Button24Click);
    onClick(ui->Button3, this, &BasicPage::Button3Click);
    onClick(ui->Button12, this, &BasicPage::Button12Click);
    onClick(ui->btnGetNFCCodeKey, this, &BasicPage::btnGetNFCCodeKeyClick);
    onClick(ui->Button47, this, &BasicPage::Button47Click);
    onClick(ui->Button13, this, &BasicPage::Button13Click);
    onClick(ui->Button14, this, &BasicPage::Button14Click);

    // Edit42 takes hexadecimal digits typed one key at a time; an input
    // method would commit texts past the key filter. Pasted text goes
    // through the same filter (Edit42Paste); dropped text would not.
    ui->Edit42->installEventFilter(this);
    ui->Edit42->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui->Edit42->setAcceptDrops(false);
}

BasicPage::~BasicPage() = default;

void BasicPage::Button1Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    double dateTime = 0;
    if (!sdk().ReadClockTime(link(), &dateTime).succeeded())
        return;
    showMessage(formatDateTime(dateTime));
}

void BasicPage::Button2Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    if (sdk().SetClockTime(link(), dateTimeToDays(now())).succeeded())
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
    if (sdk().SetClockID(link(), clockId).succeeded())
        showMessage(QStringLiteral("修改机号成功"));
}

void BasicPage::Button5Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    TerminalModel info;
    if (!readModel(info))
        return;
    showMessage(messageLines({QStringLiteral("机型：") + QString::number(info.model),
                              QStringLiteral("版本：") + floatToStr(info.version),
                              QStringLiteral("读头类型：") + QString::number(info.readerType),
                              QStringLiteral("是否支持手机刷卡：") +
                                  (info.phonePay != 0 ? QStringLiteral("支持") : QStringLiteral("不支持")),
                              QStringLiteral("卡格式：") + QString::number(info.cardFormat)}));
}

void BasicPage::Button6Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const QString card = ui->TACard->text();
    if (card.isEmpty()) {
        showMessage(QStringLiteral("请输入管理卡"));
        return;
    }
    // The card goes as typed, blanks included.
    const QByteArray cardBytes = toCp936(card);
    if (sdk().SetManagerCardEx(link(), 1, 128, cardBytes.constData(), 0).succeeded())
        showMessage(QStringLiteral("设置管理卡成功"));
}

void BasicPage::Button7Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    int32_t unused = 0;
    std::vector<char> card(TARNWICK_TEXT_BUFFER, '\0');
    if (!sdk().ReadManagerCardEx(link(), 1, &unused, card.data()).succeeded())
        return;
    // The card number is the first four bytes, two upper-case digits each.
    const auto byte = [&card](int i) { return static_cast<unsigned>(static_cast<unsigned char>(card[i])); };
    ui->TACard->setText(QString::asprintf("%.2X%.2X%.2X%.2X", byte(0), byte(1), byte(2), byte(3)));
}

void BasicPage::btnReadSectionClick()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    // Emptied first: a failed read leaves the box empty.
    ui->edtSection->clear();
    int32_t sector = 0;
    if (sdk().ReadBasicSector(link(), &sector).succeeded())
        ui->edtSection->setText(QString::number(sector));
    else
        showMessage(QStringLiteral("获取扇区失败"));
}

void BasicPage::btnWriteSectionClick()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    const int32_t sector = strToIntDef(ui->edtSection->text(), 0);
    showOutcome(sdk().SetBasicSector(link(), sector).succeeded(),
                QStringLiteral("设置扇区成功"), QStringLiteral("设置扇区失败"));
}

void BasicPage::Button9Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    const QByteArray password = toCp936(trimBlanks(ui->edtNewPwd->text()));
    showOutcome(sdk().SetUserKey(link(), password.constData()).succeeded(),
                QStringLiteral("设置用户密码成功!"), QStringLiteral("设置用户密码失败!"));
}

void BasicPage::Button24Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const QByteArray key = toCp936(trimBlanks(ui->Edit14->text()));
    showOutcome(sdk().SetUserPasswordNew(link(), 0, key.constData()).succeeded(),
                QStringLiteral("设置出厂密钥成功!"), QStringLiteral("设置出厂密钥失败!"));
}

void BasicPage::Button3Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const int32_t enterpriseId = strToIntDef(ui->edtEnterPriseID->text(), 0);
    showOutcome(sdk().SetEnterPriseID(link(), enterpriseId).succeeded(),
                QStringLiteral("设置企业ID成功"), QStringLiteral("设置企业ID失败"));
}

void BasicPage::Button12Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    int32_t enterpriseId = 0;
    if (!sdk().ReadEnterPriseID(link(), &enterpriseId).succeeded()) {
        showMessage(QStringLiteral("读取企业ID失败"));
        return;
    }
    ui->edtEnterPriseID->setText(QString::number(enterpriseId));
    showMessage(QStringLiteral("读取企业ID成功"));
}

void BasicPage::btnGetNFCCodeKeyClick()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    TextPointer key(TARNWICK_NFC_KEY_BUFFER);
    int32_t sectorCode = 0;
    if (!sdk().GetNFCCodeKey(link(), &sectorCode, key.pointer()).succeeded()) {
        showMessage(QStringLiteral("读取失败"));
        return;
    }
    if (sectorCode == kNfcSectorOffCode)
        selectItem(ui->cbSector, kSectorOffItem);
    else if (sectorCode >= 0 && sectorCode <= kNfcSectorLast)
        selectItem(ui->cbSector, sectorCode);
    else
        // A code the box has no item for is shown as it came, no item
        // selected.
        showText(ui->cbSector, QString::number(sectorCode));
    ui->Edit42->setText(key.text());
    showMessage(QStringLiteral("读取成功"));
}

void BasicPage::Button47Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    // -1 when the box only shows a text.
    const int index = chosenIndex(ui->cbSector);
    const int32_t sectorCode = index >= kSectorOffItem ? kNfcSectorOffCode : index;
    const QByteArray key = toCp936(ui->Edit42->text());
    showOutcome(sdk().SetNFCCodeKey(link(), sectorCode, key.constData()).succeeded(),
                QStringLiteral("设置成功"), QStringLiteral("设置失败"));
}

bool BasicPage::Edit42KeyPress(const QKeyEvent *event)
{
    // Keys that type nothing (arrows, Delete, Home) and shortcuts keep
    // their editing role.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if ((modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && !(modifiers & Qt::AltModifier))
        return false;
    for (const QChar c : event->text()) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F; // backspace among them
        if (!control && !isNfcKeyDigit(c))
            return true;
    }
    return false;
}

void BasicPage::Edit42Paste(QClipboard::Mode mode)
{
    QString digits = QGuiApplication::clipboard()->text(mode);
    digits.removeIf([](QChar c) { return !isNfcKeyDigit(c); });
    // Replaces the selection and keeps to the box's length, as typing does.
    ui->Edit42->insert(digits);
}

bool BasicPage::Edit42Event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste)) {
            Edit42Paste(QClipboard::Clipboard);
            return true;
        }
        return Edit42KeyPress(key); // a discarded key counts as handled
    }
    case QEvent::ContextMenu: {
        // The box's own menu, its paste action going through the filter.
        // Qt names that action by its text, translated in the context
        // "QLineEdit", followed by the shortcut.
        std::unique_ptr<QMenu> menu(ui->Edit42->createStandardContextMenu());
        const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
        for (QAction *action : menu->actions()) {
            if (action->text().startsWith(pasteText)) {
                action->disconnect();
                connect(action, &QAction::triggered, this, [this] { Edit42Paste(QClipboard::Clipboard); });
            }
        }
        menu->exec(static_cast<const QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Where the system has a selection clipboard, a middle click pastes it.
        if (static_cast<const QMouseEvent *>(event)->button() == Qt::MiddleButton &&
            QGuiApplication::clipboard()->supportsSelection()) {
            Edit42Paste(QClipboard::Selection);
            return true;
        }
        return false;
    default: return false;
    }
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

QString BasicPage::GroupsToHex() const
{
    GroupSet ticked{};
    for (int i = 0; i < kGroupCount; ++i) {
        const QListWidgetItem *item = ui->lstGroups->item(i);
        ticked[static_cast<std::size_t>(i)] = item && item->checkState() == Qt::Checked;
    }
    return groupsToHex(ticked);
}

void BasicPage::HexToGroups(const QString &text)
{
    if (text.isEmpty()) {
        ui->lblGroup->clear();
        return;
    }
    ui->lblGroup->setText(text);
    // Every pair is converted before a mark changes: a pair that is not
    // hexadecimal (or missing) raises the conversion error with the marks
    // as they were. Characters after the 64th are not looked at.
    const GroupSet ticked = groupsFromHex(text);
    QListWidget *list = ui->lstGroups;
    list->setUpdatesEnabled(false);
    for (int i = 0; i < list->count() && i < kGroupCount; ++i)
        list->item(i)->setCheckState(ticked[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
    list->setUpdatesEnabled(true);
}

void BasicPage::Button13Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    const uint8_t enabled = ui->CheckBox1->isChecked() ? 1 : 0;
    const QByteArray groups = toCp936(GroupsToHex());
    showOutcome(sdk().SetPrivillege(link(), enabled, groups.constData()).succeeded(),
                QStringLiteral("设置权限组成功"), QStringLiteral("设置权限组失败"));
}

void BasicPage::Button14Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    // The buffer goes on every way out, the conversion error included.
    TextPointer groups(TARNWICK_SHORT_TEXT_BUFFER);
    uint8_t enabled = 0;
    if (!sdk().ReadPrivillege(link(), &enabled, groups.pointer()).succeeded()) {
        showMessage(QStringLiteral("读取权限组失败"));
        return;
    }
    // Only the value 1 means enabled.
    ui->CheckBox1->setChecked(enabled == 1);
    HexToGroups(groups.text());
    showMessage(QStringLiteral("读取权限组成功"));
}

bool BasicPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Edit42 && Edit42Event(event))
        return true; // handled here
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
