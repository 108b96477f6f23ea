#include "support/record_lists.h"

#include "core/record.h"

#include <QtGlobal>

namespace ambrel::test {

TradeList tradeList(const QByteArray &items)
{
    const auto document = parseRecordDocument("[" + items + "]");
    if (!document) qFatal("bad fixture %s", items.constData());
    TradeList list{*document, {}};
    for (const RecordValue &item : (*document)->as_array())
        list.items.push_back(&item.as_object());
    return list;
}

} // namespace ambrel::test
