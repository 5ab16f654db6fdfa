#include "core/masked_time.h"

#include <QLineEdit>

namespace tallydesk {

namespace {

// Qt's mask: an optional digit, a required digit, the colon, two required
// digits; "_" shows an empty place.
const QString kTimeMask = QStringLiteral("09:99;_");
constexpr QChar kBlank = u'_';
constexpr int kColon = 2;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The five places as shown, "_" for empty ones.
QString places(const QLineEdit *edit)
{
    QString shown = edit->displayText();
    shown.resize(5, kBlank);
    return shown;
}

// A one-digit hour typed into the first place belongs in the second, with
// the first left empty ("8_" is hour 8).
bool alignHour(QString &text)
{
    if (!isDigit(text[0]) || text[1] != kBlank)
        return false;
    text[1] = text[0];
    text[0] = kBlank;
    return true;
}

} // namespace

void setupMaskedTime(QLineEdit *edit)
{
    edit->setInputMask(kTimeMask);
    edit->setMaxLength(5);
    // Once the cursor has moved on to the minutes (the operator typed the
    // colon or a minute digit, or the text was set) or the operator left the
    // field, a one-digit hour is shown where it is read: right-aligned.
    const auto align = [edit] {
        QString text = places(edit);
        if (!alignHour(text))
            return;
        const int cursor = edit->cursorPosition();
        edit->setText(text);
        edit->setCursorPosition(cursor);
    };
    QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit, [align](int, int to) {
        if (to > kColon)
            align();
    });
    QObject::connect(edit, &QLineEdit::editingFinished, edit, align);
}

QString maskedTimeText(const QLineEdit *edit)
{
    QString text = places(edit);
    alignHour(text);
    text.replace(kBlank, u' ');
    text[kColon] = u':';
    return text;
}

void setMaskedTimeText(QLineEdit *edit, const QString &text)
{
    // The mask takes "_" for an empty place and skips a blank, so blanks
    // become "_" first: " 8:30" fills the places "_8:30".
    QString filled = text;
    filled.replace(u' ', kBlank);
    edit->setText(filled);
}

bool maskedTimeComplete(const QLineEdit *edit)
{
    const QString text = maskedTimeText(edit);
    return (text[0] == u' ' || isDigit(text[0])) && isDigit(text[1]) && isDigit(text[3]) && isDigit(text[4]);
}

} // namespace tallydesk
