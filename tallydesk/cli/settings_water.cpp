#include "settings_sections.h"

namespace tallydesk::cli {

std::vector<SettingsSection> waterSections()
{
    return {};
}

} // namespace tallydesk::cli
