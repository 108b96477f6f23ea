/*
 * Reads single fields of a note without converting other JSON types, and formats a length in
 * seconds.
 */
#include "core/note_fields.h"

#include "core/json.h"

#include <algorithm>

namespace ambrel {

std::optional<QString> noteString(const boost::json::object &note, boost::json::string_view key)
{
    const boost::json::value *value = note.if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return toQString(value->get_string());
}

bool isSavedNote(const boost::json::object &note)
{
    const boost::json::value *saved = note.if_contains("saved");
    return saved && saved->is_bool() && saved->get_bool();
}

QString minutesSeconds(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    // 125 gives "2:05" and 3600 gives "60:00", because minutes do not roll over into hours.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace ambrel
