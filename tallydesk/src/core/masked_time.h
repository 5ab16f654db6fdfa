// The masked time fields of the console (HH:MM, the first hour digit
// optional). A QLineEdit with an input mask keeps its positions, but reads
// back without its empty places and cannot right-align a short hour; these
// helpers give the field the reading the handlers compare against:
//
//   untouched                  "  :  "  (two blanks, colon, two blanks)
//   "0830" or "08:30" typed    "08:30"
//   "8:30" typed               " 8:30"  (a one-digit hour with a leading blank)
//   "12" typed                 "12:  "  (empty places read as blanks)
//
// On screen empty places show "_", and a one-digit hour moves right as soon
// as the operator goes on to the minutes.
#pragma once

#include <QString>

class QLineEdit;

namespace tallydesk {

// Gives `edit` the time mask and the right-aligning of a one-digit hour.
void setupMaskedTime(QLineEdit *edit);

// The field's text as above: always five characters, blanks for the empty
// places, the colon in place.
QString maskedTimeText(const QLineEdit *edit);

// Fills the field from a text of that form (" 8:30", "08:30", "  :  ");
// characters that no place of the mask takes are left out.
void setMaskedTimeText(QLineEdit *edit, const QString &text);

// True when the minutes and the second hour digit are there.
bool maskedTimeComplete(const QLineEdit *edit);

} // namespace tallydesk
