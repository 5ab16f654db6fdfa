// The folder of the program's executable, where the console writes the files
// it keeps beside itself (the last consumption QR image). Tests point it
// elsewhere, at a folder they can make unwritable.
#pragma once

#include <QString>

namespace tallydesk {

QString programFolder();
// An empty folder restores the executable's own.
void setProgramFolder(const QString &folder);

} // namespace tallydesk
