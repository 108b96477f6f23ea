#pragma once

#include <boost/json/object.hpp>
#include <boost/json/string_view.hpp>

#include <QString>

#include <optional>

namespace ambrel {

// Reading device note records the way every note view does.

// The value under the key when it is a JSON text; none for any other value or none.
std::optional<QString> noteString(const boost::json::object &note, boost::json::string_view key);
// Only the value true counts as saved.
bool isSavedNote(const boost::json::object &note);
// Whole seconds as "m:ss" (minutes plain, seconds two digits); below zero reads as zero.
QString minutesSeconds(qint64 seconds);

} // namespace ambrel
