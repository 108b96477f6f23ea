#pragma once

// Small readers and builders shared by the trade review's files; not for use outside them.

#include "core/trade_records.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <boost/json/object.hpp>

#include <QString>

#include <optional>
#include <string>

namespace ambrel::trade_detail_parts {

constexpr int kGap = 12;

inline QString textOf(const boost::json::object &object, const char *key)
{
    return recordText(object, key).value_or(QString());
}

template <class Object> const ValueOf<Object> &valueOf(const Object &object, const char *key)
{
    static const ValueOf<Object> none;
    const auto *value = object.if_contains(key);
    return value ? *value : none;
}

inline boost::json::object objectOf(const boost::json::object &object, const char *key)
{
    const auto *value = object.if_contains(key);
    return value && value->is_object() ? value->get_object() : boost::json::object();
}

inline std::string utf8(const QString &text)
{
    return text.toStdString();
}

inline StyledText *mutedLine(const QString &text, TextRole role = TextRole::bodySmall)
{
    auto *line = new StyledText(text, role);
    setTone(line, PaletteRole::muted);
    return line;
}

} // namespace ambrel::trade_detail_parts
