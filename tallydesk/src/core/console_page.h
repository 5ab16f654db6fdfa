// The base of every page of the main window. A page gets the window's
// context through its constructor, checks the link with the variant its
// handler names, owns its controls, pop-up menus and logs, and empties its
// logs when the window asks (clearLogs).
#pragma once

#include "core/console_context.h"
#include "core/sdk.h"

#include <tallydesk/journal/csv_export.h>

#include <QWidget>
#include <cstdint>

namespace tallydesk {

class LogView;
class MemoLog;

class ConsolePage : public QWidget {
    Q_OBJECT

public:
    ConsolePage(ConsoleContext &context, QWidget *parent);

    // Empties the page's logs, texts still waiting for them included. Pages
    // without a log keep the default.
    virtual void clearLogs() {}
    // Says in the page's journal log (keepLogInJournal) that the journal
    // could not be opened, when that is so; the window calls it once its
    // logs are cleared.
    void sayJournalState();

protected:
    // Reads the model of the terminal on the open link; false when the call
    // fails, `out` then holding what the library left in it.
    bool readModel(TerminalModel &out) { return readTerminalModel(link(), out); }

    // The open link (FConnHandle), 0 when there is none.
    int32_t link() const { return context_.link(); }
    // The connection check: false, after its message, when there is no link.
    bool requireLink(LinkCheck check) { return context_.requireLink(check); }
    ConsoleContext &context() { return context_; }
    // The window's journal, as it was when the page was made (the journal
    // outlives the window; the window's context does not outlive its
    // pages' destructors). None without one.
    journal::Journal *journal() const { return journal_; }
    // A log whose records or trades the journal keeps: when the console has
    // a journal, the log's context menu gets "导出CSV…" for `rows`, and the
    // log tells when the journal could not be opened.
    void keepLogInJournal(LogView &log, MemoLog &memo, const journal::ExportFilter &rows);

private:
    ConsoleContext &context_;
    journal::Journal *const journal_;
    MemoLog *journalLog_ = nullptr;
};

} // namespace tallydesk
