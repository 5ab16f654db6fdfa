#include "commands.h"

namespace tallydesk::cli {

void addExport(CLI::App &, Chosen &, const FleetOptions &)
{
}

} // namespace tallydesk::cli
