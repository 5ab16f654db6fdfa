// Page "主动上传": where the connected terminal uploads its records to, the
// upload listener, the terminals that logged in to it (lvClock) and one line
// per uploaded record (Memo4).
#pragma once

#include "core/console_page.h"

#include <memory>

namespace Ui {
class UploadPage;
}

namespace tallydesk {
class MemoLog;
}

class UploadPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    UploadPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~UploadPage() override;

    // One line per uploaded record in Memo4.
    void clearLogs() override;

private:
    std::unique_ptr<Ui::UploadPage> ui;
    tallydesk::MemoLog *uploadLog_ = nullptr;
};
