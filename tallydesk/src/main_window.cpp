#include "main_window.h"

#include "core/console_page.h"
#include "core/convert.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/kept_settings.h"
#include "core/sdk.h"
#include "core/text_codec.h"
#include "pages/basic_page.h"
#include "pages/name_list_page.h"
#include "pages/online_trade_page.h"
#include "pages/records_page.h"
#include "pages/swipe_page.h"
#include "pages/time_slot_page.h"
#include "pages/upload_page.h"
#include "pages/water_page.h"
#include "ui_main_window.h"

#include <QCloseEvent>
#include <QSettings>
#include <cstdio>

using namespace tallydesk;

TForm1::TForm1(tallydesk::journal::Journal *journal, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), journal_(journal)
{
    ui->setupUi(this);
    // System menu and minimise only; the border stays sizeable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // The eight pages in their order, each with the window as its context.
    basicPage_ = addPage<BasicPage>(QStringLiteral("基础设置"));
    addPage<SwipePage>(QStringLiteral("刷卡设置"));
    addPage<RecordsPage>(QStringLiteral("采集数据"));
    addPage<NameListPage>(QStringLiteral("名单管理"));
    addPage<TimeSlotPage>(QStringLiteral("时段消费模式"));
    uploadPage_ = addPage<UploadPage>(QStringLiteral("主动上传"));
    onlineTradePage_ = addPage<OnlineTradePage>(QStringLiteral("联机交易"));
    addPage<WaterPage>(QStringLiteral("水控机"));

    onClick(ui->btnConnect, this, &TForm1::btnConnectClick);
    onClick(ui->btnDisConnect, this, &TForm1::btnDisConnectClick);

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

template <typename Page> Page *TForm1::addPage(const QString &caption)
{
    auto *page = new Page(*this, ui->PageControl1);
    ui->PageControl1->addTab(page, caption);
    pages_.push_back(page);
    return page;
}

QTabWidget *TForm1::pageControl() const
{
    return ui->PageControl1;
}

KeptFields TForm1::keptFields()
{
    KeptFields fields;
    fields.oneOf(QStringLiteral("link/kind"),
                 {{QStringLiteral("serial"), ui->rbCom}, {QStringLiteral("tcp"), ui->rbTCP}});
    fields.choice(QStringLiteral("link/com"), ui->cbbCom);
    fields.choice(QStringLiteral("link/baud"), ui->cbbBautRate);
    fields.text(QStringLiteral("link/ip"), ui->edtIP, kept::isAddress);
    fields.text(QStringLiteral("link/port"), ui->edtPort, kept::isPort);
    fields.text(QStringLiteral("link/device"), ui->edtClockId, kept::isDeviceNumber);
    onlineTradePage_->keepFields(fields);
    uploadPage_->keepFields(fields);
    fields.page(QStringLiteral("window/page"), ui->PageControl1);
    fields.geometry(QStringLiteral("window/geometry"), this);
    return fields;
}

void TForm1::restoreKeptSettings(std::unique_ptr<QSettings> settings)
{
    keptSettings_ = std::move(settings);
    keptFields().restore(*keptSettings_);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The console closes all the same; the next start finds what was kept
    // before, if anything.
    if (keptSettings_ && !keepFields(keptFields(), *keptSettings_))
        std::fprintf(stderr, "Tallydesk: the settings could not be written to %s\n",
                     qPrintable(keptSettings_->fileName()));
    QWidget::closeEvent(event);
}

void TForm1::FormCreate()
{
    for (ConsolePage *page : pages_) {
        page->clearLogs();
        page->sayJournalState();
    }
    ui->PageControl1->setCurrentIndex(0);
    FConnHandle = 0;
    UpdateConnectButtons();
    basicPage_->InitGroupList(255);
}

void TForm1::FormDestroy()
{
    closeLink();
}

bool TForm1::closeLink()
{
    if (!IsConnected(FConnHandle))
        return false;
    sdk().UnCallClock(FConnHandle);
    sdk().ClosePortHandle(FConnHandle);
    FConnHandle = 0;
    return true;
}

void TForm1::UpdateConnectButtons()
{
    ui->btnConnect->setEnabled(FConnHandle == 0);
    ui->btnDisConnect->setEnabled(!ui->btnConnect->isEnabled());
}

bool TForm1::requireLink(LinkCheck check)
{
    if (IsConnected(FConnHandle))
        return true;
    showMessage(check == LinkCheck::Exclaimed ? QStringLiteral("请先进行联机！") : QStringLiteral("请先进行联机"));
    return false;
}

LinkFields TForm1::linkFields() const
{
    LinkFields fields;
    fields.serial = ui->rbCom->isChecked();
    fields.comIndex = ui->cbbCom->currentIndex();
    fields.baudRate = ui->cbbBautRate->currentText();
    fields.ip = ui->edtIP->text();
    fields.port = ui->edtPort->text();
    fields.clockId = ui->edtClockId->text();
    return fields;
}

void TForm1::btnConnectClick()
{
    const int32_t clockId = strToIntDef(ui->edtClockId->text(), 0);
    if (clockId <= 0) {
        showMessage(QStringLiteral("请输入正确的机号！"));
        return;
    }
    const bool serial = ui->rbCom->isChecked();
    if (serial && (ui->cbbCom->currentIndex() < 0 || ui->cbbBautRate->currentIndex() < 0)) {
        showMessage(QStringLiteral("请输入正确的联机参数！"));
        return;
    }
    if (!serial && (trimBlanks(ui->edtIP->text()).isEmpty() || strToIntDef(ui->edtPort->text(), 0) <= 0)) {
        showMessage(QStringLiteral("请输入正确的联机参数！"));
        return;
    }

    HourglassCursor hourglass;
    if (serial) {
        FConnHandle = sdk().OpenCommPort(ui->cbbCom->currentIndex() + 1,
                                         strToIntDef(ui->cbbBautRate->currentText(), 0));
    } else {
        const QByteArray ip = toCp936(ui->edtIP->text());
        FConnHandle = sdk().OpenClientSocket(ip.constData(), strToIntDef(ui->edtPort->text(), 0));
    }
    if (!IsConnected(FConnHandle)) {
        FConnHandle = 0;
        showMessage(QStringLiteral("联机失败！"));
        return;
    }
    double clockTime = 0;
    if (sdk().CallClock(FConnHandle, clockId).succeeded() &&
        sdk().ReadClockTime(FConnHandle, &clockTime).succeeded()) {
        showMessage(QStringLiteral("联机成功！"));
    } else {
        // Release the half-open link so the port can be opened again.
        sdk().ClosePortHandle(FConnHandle);
        FConnHandle = 0;
        showMessage(QStringLiteral("联机失败！"));
    }
    UpdateConnectButtons();
}

void TForm1::btnDisConnectClick()
{
    if (!closeLink())
        return;
    UpdateConnectButtons();
    showMessage(QStringLiteral("脱机成功！"));
}
