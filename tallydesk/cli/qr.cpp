#include "commands.h"

namespace tallydesk::cli {

void addQr(CLI::App &, Chosen &, const FleetOptions &)
{
}

} // namespace tallydesk::cli
