#pragma once

#include <boost/json/value.hpp>

#include <QString>

namespace ambrel {

// The signed-in user's display preferences that every formatting helper reads
// at each call. Process-wide: defaults at start, set from the "display"
// preferences document after each load, back to defaults when the session ends.
class FormatSettings {
public:
    static inline const QString kDefaultDateFormat = QStringLiteral("MMM d, yyyy");

    static bool groupNumbers();
    // An LDML date pattern ("MMM d, yyyy", "EEE d MMM", ...).
    static QString dateFormat();

    static void set(bool groupNumbers, const QString &dateFormat);
    // Takes "group_numbers" (only the boolean false turns grouping off) and
    // "date_format" (its text form; absent or null keeps the default) from a
    // display preferences document. Anything that is not an object gives the defaults.
    static void setFromDisplayDocument(const boost::json::value &document);
    static void reset();
};

} // namespace ambrel
