// The console's main window: the connection group "联机操作" on top, which
// opens and closes the one link to a terminal, and the eight pages below.
// The window is every page's context (the link and its checks, the journal).
#pragma once

#include "core/console_context.h"

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QSettings;
class QTabWidget;
class BasicPage;
class OnlineTradePage;
class UploadPage;

namespace tallydesk {
class ConsolePage;
class KeptFields;
}

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public tallydesk::ConsoleContext {
    Q_OBJECT

public:
    // `journal` (which outlives the window) keeps the records and trades;
    // none runs the console without one.
    explicit TForm1(tallydesk::journal::Journal *journal = nullptr, QWidget *parent = nullptr);
    // Runs FormDestroy: an open link is closed without a message.
    ~TForm1() override;

    // ConsoleContext
    int32_t link() const override { return FConnHandle; }
    bool requireLink(tallydesk::LinkCheck check) override;
    QWidget *dialogOwner() override { return this; }
    tallydesk::LinkFields linkFields() const override;
    tallydesk::journal::Journal *journal() const override { return journal_; }

    static bool IsConnected(int32_t handle) { return tallydesk::IsConnected(handle); }
    void UpdateConnectButtons();

    void FormCreate();
    void FormDestroy();
    void btnConnectClick();
    void btnDisConnectClick();

    QTabWidget *pageControl() const;
    UploadPage *uploadPage() const { return uploadPage_; }

    // Shows the fields kept in `settings` (core/kept_settings.h), once,
    // before the window is shown, and keeps them there again when the
    // window closes. A window that never restored keeps nothing.
    void restoreKeptSettings(std::unique_ptr<QSettings> settings);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    template <typename Page> Page *addPage(const QString &caption);
    // The kept fields of the window and its pages.
    tallydesk::KeptFields keptFields();
    // Releases the terminal and closes the open link; false when none was open.
    bool closeLink();

    std::unique_ptr<Ui::TForm1> ui;
    std::vector<tallydesk::ConsolePage *> pages_;
    BasicPage *basicPage_ = nullptr;
    UploadPage *uploadPage_ = nullptr;
    OnlineTradePage *onlineTradePage_ = nullptr;
    std::unique_ptr<QSettings> keptSettings_;

    tallydesk::journal::Journal *const journal_;
    int32_t FConnHandle = 0;
};
