#include "core/kept_settings.h"

#include "core/convert.h"
#include "core/text_codec.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVariant>

#include <algorithm>
#include <optional>

namespace tallydesk {

namespace {

// More rows than any registry holds: a count beyond it is a damaged file,
// not a list to read entry by entry.
constexpr int32_t kMostRows = 10'000;
// The trade server's table holds an address in 15 bytes.
constexpr int kAddressBytes = 15;
constexpr int kLongestAddress = 255;
// A window side beyond any screen; its backing store alone would be huge.
constexpr int kLongestSide = 16'384;

// A value read back as text. An INI file gives every plain value as a
// string; lists, rectangles and the like are no text.
std::optional<QString> textOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return std::nullopt;
    }
}

// A row's cells read back. An INI file gives a list of one as its string.
std::optional<QStringList> cellsOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    return std::nullopt;
}

QString rowKey(const QString &list, int row)
{
    return QStringLiteral("%1/%2/cells").arg(list).arg(row + 1);
}

} // namespace

std::unique_ptr<QSettings> openKeptSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tallydesk"),
                                       QStringLiteral("Tallydesk"));
}

void KeptFields::text(const QString &key, QLineEdit *edit, TextCheck valid)
{
    fields_.push_back({
        [=](const QSettings &settings) {
            const std::optional<QString> text = textOf(settings.value(key));
            if (text && valid(*text))
                edit->setText(*text);
        },
        [=](QSettings &settings) { settings.setValue(key, edit->text()); },
    });
}

void KeptFields::choice(const QString &key, QComboBox *box)
{
    fields_.push_back({
        [=](const QSettings &settings) {
            const std::optional<QString> text = textOf(settings.value(key));
            const int index = text ? box->findText(*text, Qt::MatchExactly) : -1;
            if (index >= 0)
                box->setCurrentIndex(index);
        },
        [=](QSettings &settings) {
            if (box->currentIndex() >= 0)
                settings.setValue(key, box->currentText());
            else
                settings.remove(key);
        },
    });
}

void KeptFields::oneOf(const QString &key, std::vector<std::pair<QString, QAbstractButton *>> buttons)
{
    fields_.push_back({
        [=](const QSettings &settings) {
            const std::optional<QString> name = textOf(settings.value(key));
            for (const auto &[buttonName, button] : buttons) {
                if (name == buttonName)
                    button->setChecked(true);
            }
        },
        [=](QSettings &settings) {
            settings.remove(key);
            for (const auto &[buttonName, button] : buttons) {
                if (button->isChecked())
                    settings.setValue(key, buttonName);
            }
        },
    });
}

void KeptFields::rows(const QString &key, QTreeWidget *list, RowCheck valid)
{
    fields_.push_back({
        [=](const QSettings &settings) {
            const std::optional<QString> countText = textOf(settings.value(key + QStringLiteral("/size")));
            int32_t count = 0;
            if (!countText || !tryStrToInt(*countText, count) || count < 0 || count > kMostRows)
                return;
            QList<QTreeWidgetItem *> rows;
            for (int row = 0; row < count; ++row) {
                const std::optional<QStringList> cells = cellsOf(settings.value(rowKey(key, row)));
                if (cells && cells->size() == list->columnCount() && valid(*cells))
                    rows.append(new QTreeWidgetItem(*cells));
            }
            list->clear();
            list->addTopLevelItems(rows);
        },
        [=](QSettings &settings) {
            settings.remove(key);
            const int count = list->topLevelItemCount();
            settings.setValue(key + QStringLiteral("/size"), count);
            for (int row = 0; row < count; ++row) {
                const QTreeWidgetItem *item = list->topLevelItem(row);
                QStringList cells;
                for (int column = 0; column < list->columnCount(); ++column)
                    cells.append(item->text(column));
                settings.setValue(rowKey(key, row), cells);
            }
        },
    });
}

void KeptFields::page(const QString &key, QTabWidget *pages)
{
    fields_.push_back({
        [=](const QSettings &settings) {
            const std::optional<QString> text = textOf(settings.value(key));
            int32_t index = -1;
            if (text && tryStrToInt(*text, index) && index >= 0 && index < pages->count())
                pages->setCurrentIndex(index);
        },
        [=](QSettings &settings) { settings.setValue(key, pages->currentIndex()); },
    });
}

void KeptFields::geometry(const QString &key, QWidget *window)
{
    fields_.push_back({
        [=](const QSettings &settings) {
            const QVariant value = settings.value(key);
            if (value.typeId() == QMetaType::QRect && kept::isOnAScreen(value.toRect()))
                window->setGeometry(value.toRect());
        },
        [=](QSettings &settings) {
            // A maximised window comes back at the size it had before.
            const bool normal = !window->isMaximized() && !window->isFullScreen();
            settings.setValue(key, normal ? window->geometry() : window->normalGeometry());
        },
    });
}

void KeptFields::restore(const QSettings &settings) const
{
    for (const Field &field : fields_)
        field.restore(settings);
}

void KeptFields::keep(QSettings &settings) const
{
    for (const Field &field : fields_)
        field.keep(settings);
}

bool keepFields(const KeptFields &fields, QSettings &settings)
{
    fields.keep(settings);
    settings.sync();
    // A format error is that of the file as it was, which is written over
    // all the same.
    return settings.status() != QSettings::AccessError;
}

namespace kept {

bool isPort(const QString &text)
{
    int32_t port = 0;
    return tryStrToInt(text, port) && port >= 1 && port <= 65535;
}

bool isDeviceNumber(const QString &text)
{
    int32_t number = 0;
    return tryStrToInt(text, number) && number > 0;
}

bool isAddress(const QString &text)
{
    return !trimBlanks(text).isEmpty() && text.size() <= kLongestAddress
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

bool isTradeTerminal(const QStringList &cells)
{
    return cells.size() == 3 && isDeviceNumber(cells[0]) && isAddress(cells[1])
           && toCp936(cells[1]).size() <= kAddressBytes && isPort(cells[2]);
}

bool isOnAScreen(const QRect &rect)
{
    if (!rect.isValid() || rect.width() > kLongestSide || rect.height() > kLongestSide)
        return false;
    // The top of the window, where its title bar is, must be on a screen
    // over a width the operator can take hold of.
    const QRect top(rect.topLeft(), QSize(rect.width(), std::min(rect.height(), 50)));
    const int grip = std::min(rect.width(), 100);
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen *screen) {
        const QRect seen = screen->availableGeometry().intersected(top);
        return seen.height() == top.height() && seen.width() >= grip;
    });
}

} // namespace kept

} // namespace tallydesk
