/*
 * Supplies the calendar's fixed-locale dates, its small muted labels and the stamps that make kept
 * pictures go out of use when the look changes.
 */
#include "journal/calendar_parts.h"

#include "core/formatting.h"
#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLocale>

namespace ambrel::calendar_parts {

QString englishDate(const QDate &date, const QString &pattern)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, pattern);
}

QString styleSheetStamp()
{
    static QString hashed;
    static QString stamp;
    const QString sheet = qApp->styleSheet();
    // Compares the text buffer, not the characters, which is cheap enough for each paint. Holding
    // the hashed sheet keeps its buffer alive, so another sheet can't turn up at the same address.
    if (stamp.isEmpty() || !sheet.isSharedWith(hashed)) {
        hashed = sheet;
        stamp = QString::number(qHash(sheet));
    }
    return stamp;
}

QString lookStamp(const QWidget *context)
{
    const AppPalette palette = AppPalette::of(context);
    return styleSheetStamp() + QLatin1Char('/') + QApplication::font().key() + QLatin1Char('/') +
           QString::number(palette.surface().rgba()) + QLatin1Char('/') +
           QString::number(context->devicePixelRatioF());
}

StyledText *mutedText(const QString &text, int size)
{
    auto *label = new StyledText(text);
    label->setFont(appFont(size));
    setTone(label, PaletteRole::muted);
    return label;
}

} // namespace ambrel::calendar_parts
