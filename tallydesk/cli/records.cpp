#include "commands.h"

namespace tallydesk::cli {

void addRecords(CLI::App &, Chosen &, const FleetOptions &)
{
}

} // namespace tallydesk::cli
