/*
 * Holds one process-wide pair of preferences that setters replace whole and getters copy out. No
 * lock guards it, so reads and writes must not overlap between threads.
 */
#include "core/format_settings.h"

#include "core/formatting.h"

namespace ambrel {
namespace {

struct Values {
    bool groupNumbers = true;
    QString dateFormat = FormatSettings::kDefaultDateFormat;
};

Values &values()
{
    static Values current;
    return current;
}

} // namespace

bool FormatSettings::groupNumbers()
{
    return values().groupNumbers;
}

QString FormatSettings::dateFormat()
{
    return values().dateFormat;
}

void FormatSettings::set(bool groupNumbers, const QString &dateFormat)
{
    values() = Values{groupNumbers, dateFormat};
}

void FormatSettings::setFromDisplayDocument(const boost::json::value &document)
{
    const auto *object = document.if_object();
    if (!object) {
        reset();
        return;
    }
    const auto *grouping = object->if_contains("group_numbers");
    const bool group = !(grouping && grouping->is_bool() && !grouping->get_bool());
    const auto *pattern = object->if_contains("date_format");
    // Any other value is stored as its plain text, without a check of the pattern; tradeDate falls
    // back to the default when ICU refuses it.
    const bool noPattern = !pattern || pattern->is_null();
    set(group, noPattern ? kDefaultDateFormat : plainText(*pattern));
}

void FormatSettings::reset()
{
    values() = Values{};
}

} // namespace ambrel
