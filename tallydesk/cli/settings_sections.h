// The sections of a settings dump: one group of settings each, read from a
// terminal as a JSON object, checked as a whole before anything is written,
// and written back. settings.cpp runs them; each settings_*.cpp gives its
// groups.
#pragma once

#include "fleet.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tallydesk::cli {

struct SettingsSection {
    // The section's key in the dump, e.g. "cardSecurity".
    const char *name;
    // One line for --help and for restore's report.
    const char *description;
    // Whether a terminal of this model has the section; null: every model.
    bool (*applies)(int32_t model);
    // Reads the section. False with `error` naming the failed call.
    bool (*read)(Session &session, QJsonObject &out, QString &error);
    // Checks a section taken from a file with the rules the console applies;
    // appends one message per fault, each naming the member ("slots[3].start:
    // ..."). Writes nothing anywhere.
    void (*check)(const QJsonObject &in, QStringList &faults);
    // Writes a section that passed check. False with `error` naming the
    // failed call.
    bool (*write)(Session &session, const QJsonObject &in, QString &error);
};

// Card security (the readable fields), privilege groups, swipe switches and
// work modes, swipe intervals, time slots with their switches
// (settings_card.cpp).
std::vector<SettingsSection> cardSections();
// Water-control card, trade and parameters, per-terminal trade settings,
// remote upload address (settings_water.cpp).
std::vector<SettingsSection> waterSections();

} // namespace tallydesk::cli
