#include "commands.h"

namespace tallydesk::cli {

void addSettings(CLI::App &, Chosen &, const FleetOptions &)
{
}

} // namespace tallydesk::cli
