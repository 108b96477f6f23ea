/*
 * Builds trade fixtures from JSON text, either parsed into a TradeList or split into the parts of
 * a journal answer.
 */
#include "support/record_lists.h"

#include "core/record.h"

#include <QtGlobal>

namespace ambrel::test {

TradeList tradeList(const QByteArray &items)
{
    const auto document = parseRecordDocument("[" + items + "]");
    if (!document) qFatal("bad fixture %s", items.constData());
    // The items point into the parsed document, so the list carries that document along.
    TradeList list{*document, {}};
    for (const RecordValue &item : (*document)->as_array())
        list.items.push_back(&item.as_object());
    return list;
}

QByteArrayList journalInStretches(int count, int each, const std::function<QByteArray(int)> &trade)
{
    QByteArrayList parts{R"({"environment":"paper","trades":[)"};
    for (int i = 0; i < count; ++i) {
        const QByteArray text = trade(i);
        // With count 5 and each 2, stretches start at trades 0, 2 and 4. `each` must not be zero.
        if (i % each == 0)
            parts.append(i == 0 ? text : "," + text);
        else
            parts.last() += "," + text;
    }
    parts.append(R"(],"open_positions":[],"issues":[]})");
    return parts;
}

} // namespace ambrel::test
