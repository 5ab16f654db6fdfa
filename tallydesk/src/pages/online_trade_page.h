// Page "联机交易": the terminals that take part in online trading (lvClocks),
// the trade server's port and start/stop buttons, a terminal's trade mode
// and card-read type, the LAN search, the consumption QR code and its
// encryption factor, and the trade log (Memo3) along the page bottom.
//
// The trade server runs inside libtillwire. It asks the console about every
// trade request and reports every accepted trade's outcome through the two
// callbacks below, on the GUI thread: the page watches the library's event
// descriptor and lets the library dispatch whenever it is readable.
#pragma once

#include "core/callback_route.h"
#include "core/console_page.h"

#include <tillwire.h>

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace Ui {
class OnlineTradePage;
}

namespace tallydesk {
class KeptFields;
class MemoLog;
}

class OnlineTradePage : public tallydesk::ConsolePage
{
    Q_OBJECT

public:
    OnlineTradePage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~OnlineTradePage() override;

    // Terminal registry and trade server.
    void Button15Click(); // add a terminal
    void Button16Click(); // remove the selected terminal
    void btnLaunchClick(); // start the trade server
    void btnStopClick();   // stop it

    // A registered terminal's settings, each over a short link of its own to
    // the selected registry row.
    void BitBtn2Click();        // write the trade mode and the card-read type
    void BitBtn5Click();        // read them
    void btnSetOnlineIPClick(); // the trade server's address for the terminal
    void Button28Click();       // write the QR-code encryption factor
    // Terminals answering a search, listed in the trade log, with a pause
    // after each listed terminal and one after the list.
    void Button32Click();
    struct SearchPauses {
        int perTerminalMs = 100;
        int afterListMs = 5000;
    };
    // The pauses every search takes; a test may shorten them.
    static SearchPauses &searchPauses();
    // A sample consumption QR code, written to "meal.bmp" and shown in Image1.
    void Button25Click();

    // The registry and the trade server's port are kept between runs; the
    // QR-code factor is not.
    void keepFields(tallydesk::KeptFields &fields);

    // The trade log in Memo3 (texts arrive in batches between repaints).
    tallydesk::MemoLog &tradeLog() { return *tradeLog_; }
    void clearLogs() override;

    // Where approved trades and their outcomes are kept; none without a journal.
    tallydesk::journal::Journal *tradeJournal() const { return journal(); }

    // The library's callbacks reach the page through this route.
    using Route = tallydesk::CallbackRoute<OnlineTradePage>;

private:
    class TerminalLink;
    void watchTradeLibrary();
    bool openTerminal(TerminalLink &link, bool showState);

    std::unique_ptr<Ui::OnlineTradePage> ui;
    tallydesk::MemoLog *tradeLog_ = nullptr;
    QSocketNotifier *tradeEvents_ = nullptr;
    Route route_{this};

    // The trade mode last chosen for a write or read from a terminal, and the
    // work model last read (0 until then), which a write sends back as it is.
    // Shared by all terminals.
    int32_t FTradeMode = 0;
    int32_t FWorkModel = 0;
};

// The console's answers to the trade server. Every request is approved with
// the demonstration answer and logged; every outcome is logged.
void TILLWIRE_CALL TradeRequestCallback(TTradeRequest *request, TTradeAnswer *answer, uint8_t *accept);
void TILLWIRE_CALL TradeResultCallback(TTradeRequest *request, int32_t confirmed, uint8_t *flag);

namespace tallydesk {

// The demonstration answer's serial: the local date-time as days since
// 1899-12-30 times ten thousand, rounded down (it steps every 8.64 s).
uint32_t DemonstrationTradeSerial(const QDateTime &at);

} // namespace tallydesk
