// Combo boxes as the pages use them.
//
// An editable combo box (a list of items plus a text the operator may type)
// has "no item selected" (index -1) whenever it only shows a text: after
// showText(), and after the operator typed into it, even a text that equals
// an item. Qt on its own keeps the previous index when typed text matches no
// item, and adopts a matching item when editing ends; makeEditableChoice()
// turns both off and tracks what the operator did, and chosenIndex() reads
// the index by that rule. Only picking an item from the list (mouse or arrow
// keys) or setting one in code (selectItem, selectKey) selects it.
//
// A keyed combo box carries a value per item (the value exchanged with the
// terminal), kept as the item's data.
#pragma once

#include <QComboBox>
#include <QString>
#include <initializer_list>

namespace tallydesk {

// Applies the rule above to an editable combo box.
void makeEditableChoice(QComboBox *box);
// The selected item's index, or -1 when the box only shows a text.
int chosenIndex(const QComboBox *box);
// Shows the text with no item selected.
void showText(QComboBox *box, const QString &text);
// Selects the item, and shows its text, even when the box showed a typed
// text while that item was current (setCurrentIndex alone changes no index
// then, so the typed mark would stay).
void selectItem(QComboBox *box, int index);

// Gives the items, in order, the keys.
void setItemKeys(QComboBox *box, std::initializer_list<int> keys);
// The key of the selected item, or `fallback` when no item is selected.
int selectedKey(const QComboBox *box, int fallback);
// Selects the item with the key; false (selection unchanged) when none has it.
bool selectKey(QComboBox *box, int key);

} // namespace tallydesk
