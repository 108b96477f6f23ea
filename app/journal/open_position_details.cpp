/*
 * Builds the content of an open position's panel once, in the constructor, from top to bottom: the
 * source label, one label line per figure, then the snapshot panel. The position is copied in and
 * read as it is at that moment; no signal is connected here, so the lines do not follow later
 * changes. Figures that must be noticed when missing keep their line, while optional ones are left
 * out.
 */
#include "journal/open_position_details.h"

#include "core/formatting.h"
#include "journal/journal_format.h"
#include "journal/trade_charts.h"
#include "journal/trade_snapshot_panel.h"
#include "journal/trade_views.h"

#include <QVBoxLayout>

namespace ambrel {

OpenPositionDetails::OpenPositionDetails(const JournalData &data, const ControllerSession &session,
                                         SignedInRequests &requests, const JournalApi &api,
                                         boost::json::object position, DeviceNotes *notes, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("openPositionDetails"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new TradeSourceLabel(data, position, 2));

    // Appends one line at the end of the layout, so the order of the calls below is the order on
    // screen. The layout hands each new widget to this panel, which then owns it.
    const auto detail = [layout](const QString &label, const QString &value) {
        layout->addWidget(new Detail(label, value));
    };
    // May be null when the position has no entry price; orNull turns that into a value the line
    // can still print.
    const boost::json::value *entry = entryPrice(position);
    detail(QStringLiteral("Direction"),
           recordText(position, "direction").value_or(QStringLiteral("Unavailable")));
    detail(QStringLiteral("Quantity"), valueText(valueOrNull(position, "quantity")));
    detail(QStringLiteral("Entry price"), valueText(orNull(entry)));
    detail(QStringLiteral("Open P/L"),
           journalResult(valueOrNull(position, "open_pnl"), recordText(position, "currency")));
    detail(QStringLiteral("Opened (UTC\u221205:00)"), tradeDate(valueOrNull(position, "opened_at")));
    if (const boost::json::value *opened = recordValue(position, "opened_at"))
        detail(QStringLiteral("Original broker timestamp"), valueText(*opened));
    const QString brokerId = recordText(position, "source_position_id").value_or(QString());
    // An empty ID is treated like a missing one and gets no line.
    if (!brokerId.isEmpty()) detail(QStringLiteral("Broker position ID"), brokerId);
    if (const boost::json::value *current = currentPrice(position))
        detail(QStringLiteral("Current price"), valueText(*current));
    if (const boost::json::value *stop = recordValue(position, "stop_loss"))
        detail(QStringLiteral("Stop loss"), valueText(*stop));
    if (const boost::json::value *take = recordValue(position, "take_profit"))
        detail(QStringLiteral("Take profit"), valueText(*take));
    layout->addSpacing(10);
    layout->addWidget(new TradeSnapshotPanel(data, session, requests, api, position, true,
                                             positionSnapshotsEndpoint(position), notes, true));
    // Takes up spare height at the bottom so that the lines stay together at the top.
    layout->addStretch();
}

} // namespace ambrel
