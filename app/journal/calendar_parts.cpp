#include "journal/calendar_parts.h"

#include "core/formatting.h"
#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLocale>

namespace ambrel::calendar_parts {

std::int64_t countOf(const boost::json::object &day)
{
    const auto *value = day.if_contains("closed_count");
    if (!value) return 0;
    const std::optional<double> number = readNumber(*value);
    return number ? wholePart(*number).value_or(0) : 0;
}

const boost::json::value &pnlOf(const boost::json::object &object)
{
    static const boost::json::value none;
    const auto *value = object.if_contains("net_pnl");
    return value ? *value : none;
}

const boost::json::object *calendarOf(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return nullptr;
    const auto *calendar = performance->as_object().if_contains("calendar");
    return calendar ? calendar->if_object() : nullptr;
}

std::vector<const boost::json::object *> daysOf(const JsonDocument &performance)
{
    std::vector<const boost::json::object *> days;
    const auto *calendar = calendarOf(performance);
    const auto *list = calendar ? calendar->if_contains("days") : nullptr;
    if (!list || !list->is_array()) return days;
    for (const auto &day : list->get_array())
        if (day.is_object()) days.push_back(&day.get_object());
    return days;
}

QString englishDate(const QDate &date, const QString &pattern)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, pattern);
}

QString styleSheetStamp()
{
    static QString hashed;
    static QString stamp;
    const QString sheet = qApp->styleSheet();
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
