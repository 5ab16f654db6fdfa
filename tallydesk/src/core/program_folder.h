// The folder where the console writes the files it keeps beside itself (the
// last consumption QR image): the executable's own folder, as long as the
// console may write there. An installed console (its folder under /usr, /bin
// or /sbin, or not writable) writes into its data folder
// (QStandardPaths::AppDataLocation) instead, where the trade library's
// OnLineLog goes too. Tests point it elsewhere, at a folder they can make
// unwritable.
#pragma once

#include <QString>

namespace tallydesk {

QString programFolder();
// An empty folder restores the chosen one.
void setProgramFolder(const QString &folder);

// The choice itself: executableFolder when it is no system folder and may be
// written, else dataFolder.
QString writableProgramFolder(const QString &executableFolder, const QString &dataFolder);

} // namespace tallydesk
