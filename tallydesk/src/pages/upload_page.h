// Page "主动上传": where the connected terminal uploads its records to, the
// upload listener, the terminals that logged in to it (lvClock) and one line
// per uploaded record (Memo4).
//
// The device library runs the listener and calls the four callbacks below,
// possibly on threads of its own. Each callback sets its reply before it
// returns and hands a copy of what it received to the page, whose window
// updates then run on the GUI thread in the order the callbacks arrived. A
// record callback waits only while many lines are still on their way to
// Memo4, and never while the GUI thread starts or stops the listener, so
// that stop cannot wait on itself.
#pragma once

#include "core/callback_route.h"
#include "core/console_page.h"

#include <tarnwick.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class UploadPage;
}

namespace tallydesk {
class KeptFields;
class MemoLog;
}

class UploadPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    UploadPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~UploadPage() override;

    void Button17Click(); // write the remote address to the terminal
    void Button18Click(); // read it
    void btnStartClick(); // start the listener with the record callback
    void BtnStart2Click(); // start it with the text callback
    void BitBtn3Click();   // stop it
    // Starts the listener with the record callback on `port`, as "btnStart"
    // does with that port in Edit6 (the console's --listen); false when it
    // could not listen.
    bool listenOn(int32_t port);
    // The listener's port (Edit6) is kept between runs.
    void keepFields(tallydesk::KeptFields &fields);

    // One line per uploaded record in Memo4.
    tallydesk::MemoLog &uploadLog() { return *uploadLog_; }
    void clearLogs() override;

    // The window updates of the callbacks, on the GUI thread.
    void applyLogin(int32_t clockId, const QString &serial, const QString &ip, int32_t port);
    void applyState(int32_t clockId, const QString &serial, int32_t state);
    void appendLines(const QByteArray &utf8Lines);

    using Route = tallydesk::CallbackRoute<UploadPage>;

private:
    QTreeWidgetItem *findTerminal(const QString &serial) const;
    bool startListener(int32_t port);

    std::unique_ptr<Ui::UploadPage> ui;
    tallydesk::MemoLog *uploadLog_ = nullptr;
    bool listenerStarted_ = false;
    QMetaObject::Connection healthConnection_; // the journal's reports to Memo4
    Route route_{this};
};

// The listener's callbacks.
void TARNWICK_API OnUploadLogin(int32_t clockId, const char *serial, const char *ip, int32_t port, int32_t *reply);
void TARNWICK_API OnUploadState(int32_t clockId, const char *serial, int32_t state, int32_t reserved);
void TARNWICK_API OnUploadRecords(int32_t clockId, const char *serial, int32_t reserved, int32_t count,
                                  TConsumeRecord *records, uint8_t *reply);
void TARNWICK_API OnUploadText(int32_t reserved, const char *serial, int32_t reserved2, int32_t reserved3,
                               const char *text, uint8_t *reply);

namespace tallydesk {

// The serial number text of a 17-byte serial block: up to its first zero
// byte, at most 17 characters.
QString UploadSerialText(const char *serialBlock);
// Appends the Memo4 line of one uploaded record to `out`, in UTF-8.
void AppendUploadRecordLine(QByteArray &out, int32_t clockId, const TConsumeRecord &record);

} // namespace tallydesk
