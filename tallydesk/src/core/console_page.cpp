#include "core/console_page.h"

namespace tallydesk {

ConsolePage::ConsolePage(ConsoleContext &context, QWidget *parent) : QWidget(parent), context_(context)
{
}

} // namespace tallydesk
