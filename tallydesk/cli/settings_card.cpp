#include "settings_sections.h"

namespace tallydesk::cli {

std::vector<SettingsSection> cardSections()
{
    return {};
}

} // namespace tallydesk::cli
