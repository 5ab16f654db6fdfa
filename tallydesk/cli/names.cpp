#include "commands.h"

namespace tallydesk::cli {

void addNames(CLI::App &, Chosen &, const FleetOptions &)
{
}

} // namespace tallydesk::cli
