/*
 * Routes every message, warning, question and error box through one replaceable Dialogs object.
 * Without a replacement, a file-local QMessageBox implementation is used; it titles boxes with the
 * application name, parents them to the active window and turns "\r\n" and lone "\r" into plain
 * line breaks. setDialogs swaps the replacement and returns the previous one, so a caller can put
 * it back.
 */
#include "core/dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace tallydesk {

namespace {

QString title()
{
    const QString name = QApplication::applicationName();
    // An unnamed application gets a fixed title.
    return name.isEmpty() ? QStringLiteral("Tallydesk") : name;
}

QWidget *owner()
{
    // May be null when no window is active; the box then opens without an owner.
    return QApplication::activeWindow();
}

// The texts carry "\r\n" line ends, and some warnings begin with a lone
// "\r" meant as a line break of its own; the box shows plain line breaks
// for both.
QString shown(const QString &text)
{
    QString lines = text;
    // "\r\n" must be replaced first: "a\r\nb" becomes "a\nb", while replacing lone "\r" first
    // would give "a\n\nb".
    return lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

class MessageBoxDialogs final : public Dialogs {
public:
    void message(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, title(), shown(text), QMessageBox::Ok, owner());
        box.exec();
    }
    void warning(const QString &text) override
    {
        QMessageBox::warning(owner(), title(), shown(text));
    }
    bool question(const QString &text, const QString &caption) override
    {
        return QMessageBox::question(owner(), caption.isEmpty() ? title() : caption, shown(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void conversionError(const QString &text) override
    {
        QMessageBox::critical(owner(), title(), shown(text));
    }
};

MessageBoxDialogs messageBoxes;
Dialogs *current = nullptr;

} // namespace

QString messageLines(std::initializer_list<QString> lines)
{
    QString text;
    for (const QString &line : lines) {
        // Compares addresses to find the first element, so every line but the first gets a leading
        // "\r\n"; an empty list gives an empty string.
        if (&line != lines.begin())
            text += QStringLiteral("\r\n");
        text += line;
    }
    return text;
}

Dialogs &dialogs()
{
    return current ? *current : static_cast<Dialogs &>(messageBoxes);
}

Dialogs *setDialogs(Dialogs *replacement)
{
    Dialogs *previous = current;
    // Only the pointer is stored; the caller keeps ownership and must keep the object alive while
    // it is installed.
    current = replacement;
    return previous;
}

} // namespace tallydesk
