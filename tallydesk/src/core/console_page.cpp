#include "core/console_page.h"

#include "core/sdk.h"

namespace tallydesk {

ConsolePage::ConsolePage(ConsoleContext &context, QWidget *parent) : QWidget(parent), context_(context)
{
}

bool ConsolePage::readModel(TerminalModel &out)
{
    return sdk()
        .GetClockModelEx(link(), &out.model, &out.version, &out.readerType, &out.phonePay, &out.cardFormat)
        .succeeded();
}

} // namespace tallydesk
