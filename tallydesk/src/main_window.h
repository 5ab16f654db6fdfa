// The console's main window: the connection group "联机操作" on top, which
// opens and closes the one link to a terminal, and the eight pages below.
// The window is every page's context (the link and its checks).
#pragma once

#include "core/console_context.h"

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QTabWidget;
class BasicPage;

namespace tallydesk {
class ConsolePage;
}

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public tallydesk::ConsoleContext {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    // Runs FormDestroy: an open link is closed without a message.
    ~TForm1() override;

    // ConsoleContext
    int32_t link() const override { return FConnHandle; }
    bool requireLink(tallydesk::LinkCheck check) override;
    QWidget *dialogOwner() override { return this; }
    tallydesk::LinkFields linkFields() const override;

    static bool IsConnected(int32_t handle) { return tallydesk::IsConnected(handle); }
    void UpdateConnectButtons();

    void FormCreate();
    void FormDestroy();
    void btnConnectClick();
    void btnDisConnectClick();

    QTabWidget *pageControl() const;

private:
    template <typename Page> Page *addPage(const QString &caption);
    // Releases the terminal and closes the open link; false when none was open.
    bool closeLink();

    std::unique_ptr<Ui::TForm1> ui;
    std::vector<tallydesk::ConsolePage *> pages_;
    BasicPage *basicPage_ = nullptr;

    int32_t FConnHandle = 0;
};
