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
