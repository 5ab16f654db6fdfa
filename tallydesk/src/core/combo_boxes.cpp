#include "core/combo_boxes.h"

#include <QLineEdit>

namespace tallydesk {

namespace {
// Set while the box shows a text the operator typed rather than an item.
constexpr char kTypedProperty[] = "tallydeskTypedText";
} // namespace

void makeEditableChoice(QComboBox *box)
{
    box->setEditable(true);
    // Typing never inserts an item and never completes to one.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    // The box's own reaction to the end of an edit (Return, leaving the box)
    // adopts an item of the typed text; the typed text stays what it is.
    QObject::disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, box,
                     [box] { box->setProperty(kTypedProperty, true); });
    QObject::connect(box, &QComboBox::currentIndexChanged, box,
                     [box] { box->setProperty(kTypedProperty, false); });
    // Picking the item that is already current changes no index.
    QObject::connect(box, &QComboBox::activated, box, [box] { box->setProperty(kTypedProperty, false); });
}

int chosenIndex(const QComboBox *box)
{
    if (box->isEditable() && box->property(kTypedProperty).toBool())
        return -1;
    return box->currentIndex();
}

void showText(QComboBox *box, const QString &text)
{
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

void setItemKeys(QComboBox *box, std::initializer_list<int> keys)
{
    int index = 0;
    for (int key : keys)
        box->setItemData(index++, key);
}

int selectedKey(const QComboBox *box, int fallback)
{
    const int index = chosenIndex(box);
    if (index < 0)
        return fallback;
    bool ok = false;
    const int key = box->itemData(index).toInt(&ok);
    return ok ? key : fallback;
}

bool selectKey(QComboBox *box, int key)
{
    const int index = box->findData(key);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

} // namespace tallydesk
