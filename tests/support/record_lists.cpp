#include "support/record_lists.h"

#include "core/json.h"
#include "core/record.h"

#include <QtGlobal>

namespace ambrel::test {

RecordList tradeList(const QByteArray &items)
{
    const auto document = parseJsonDocument("[" + items + "]");
    if (!document) qFatal("bad fixture %s", items.constData());
    RecordList list{*document, {}};
    for (const boost::json::value &item : (*document)->as_array())
        list.items.push_back(&item.as_object());
    return list;
}

TradeList compactTradeList(const QByteArray &items)
{
    const auto document = parseRecordDocument("[" + items + "]");
    if (!document) qFatal("bad fixture %s", items.constData());
    TradeList list{*document, {}};
    for (const RecordValue &item : (*document)->as_array())
        list.items.push_back(&item.as_object());
    return list;
}

} // namespace ambrel::test
