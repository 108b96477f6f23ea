/*
 * Fills two overview panels, the latest closed trades and the open positions, from the
 * controller's journal data. Each panel refreshes itself when that data changes: it turns the
 * first records into row configs and passes them to syncRows, which either updates the existing
 * rows or lays the body out again. A panel adds what surrounds the rows (column header or empty
 * text) only after syncRows reports a new layout, since that step clears the body. The key-to-row
 * map and the key order kept by the panel are the memory that syncRows compares against.
 */
#include "journal/overview_trade_panels.h"

#include "core/controller.h"
#include "journal/quick_trade_row.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/overview_panel_heading.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

QWidget *headerCell(const QString &text)
{
    auto *label = new StyledText(text, TextRole::bodySmall);
    label->setFont(appFont(11, QFont::DemiBold));
    label->setMaxLines(1);
    return label;
}

// Shows the rows of `configs` in `body` in order, each row's state kept by trade key. The same
// trades in the same order, with `sameFrame` (what stands around the rows unchanged), are
// updated in place; otherwise the rows are laid out again, the rows whose key left the list
// dropped and the others moved. Returns whether it laid them out again.
bool syncRows(QWidget *body, QMap<QString, QuickTradeRowState *> &rows, QStringList &order,
              const std::vector<QuickTradeRow> &configs, bool dividers, bool sameFrame)
{
    QStringList keys;
    for (const QuickTradeRow &config : configs)
        keys << tradeKey(config.trade);
    // The lists must match in order too: A, B against a remembered B, A takes the long way and
    // moves the rows. After the short way the panel must not add its header or empty text again,
    // hence the false.
    if (sameFrame && keys == order) {
        for (std::size_t i = 0; i < configs.size(); ++i)
            rows.value(keys[qsizetype(i)])->update(configs[i]);
        return false;
    }
    for (auto it = rows.begin(); it != rows.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion waits for the event loop, so the row is hidden now to keep it from showing
        // until then.
        it.value()->hide();
        it.value()->deleteLater();
        it = rows.erase(it);
    }
    // The cast holds because both panels give their body a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(body->layout());
    // Rows and dividers are taken out and put back in the new order; only dividers are made anew,
    // each in its place (a widget moved into a styled parent has its whole tree styled again).
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Rows are spared because they go back in below. Whatever else stands here, such as
        // dividers, the column header or the empty text, is retired.
        if (QWidget *widget = item->widget(); widget && !qobject_cast<QuickTradeRowState *>(widget)) {
            widget->hide();
            widget->deleteLater();
        }
        // This frees the layout's entry for the widget, not the widget itself.
        delete item;
    }
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const QString &key = keys[qsizetype(i)];
        QuickTradeRowState *row = rows.value(key);
        if (row)
            row->update(configs[i]);
        else
            rows.insert(key, row = new QuickTradeRowState(configs[i], body));
        // The divider goes above its row, so the first row has one too.
        if (dividers) layout->addWidget(new Divider(Qt::Horizontal, 1, body));
        layout->addWidget(row);
        showInPlace(row);
    }
    // Remembered for the next comparison and for rows(), which needs the order on screen.
    order = keys;
    return true;
}

QWidget *emptyText(const QString &text)
{
    auto *label = new StyledText(text, TextRole::bodyMedium);
    label->setObjectName(QStringLiteral("panelEmpty"));
    return label;
}

QList<QuickTradeRowState *> ordered(const QMap<QString, QuickTradeRowState *> &rows, const QStringList &order)
{
    QList<QuickTradeRowState *> out;
    // The map sorts by key, so the rows are collected along the order list instead.
    for (const QString &key : order)
        if (rows.contains(key)) out << rows.value(key);
    return out;
}

} // namespace

RecentTradeNotes::RecentTradeNotes(JournalController &controller, std::function<void()> onAllTrades,
                                   bool columns, QWidget *parent)
    : QWidget(parent), controller_(&controller), onAllTrades_(std::move(onAllTrades)), columns_(columns),
      layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("recentTradeNotes"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    body_ = new QWidget;
    auto *body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    layout_->addWidget(body_);
    // Connected before the first refresh; from then on every change of the data brings the panel
    // up to date.
    connect(&controller.journalData(), &JournalData::changed, this, &RecentTradeNotes::refreshView);
    refreshView();
}

void RecentTradeNotes::setColumns(bool columns)
{
    if (columns == columns_) return;
    columns_ = columns;
    refreshView();
}

QList<QuickTradeRowState *> RecentTradeNotes::rows() const
{
    return ordered(rows_, order_);
}

// The heading, the column header and the rows stay; their texts follow the controller.
void RecentTradeNotes::refreshView()
{
    // The pointer clears itself when the controller is destroyed, after which the panel keeps what
    // it last showed.
    if (!controller_) return;
    const QString subtitle = QStringLiteral("Latest closed trades from your %1 accounts")
                                 .arg(controller_->journalData().environment());
    if (heading_) {
        heading_->setTexts(QStringLiteral("Recent trades"), subtitle);
    } else {
        auto *all = new QPushButton(QStringLiteral("All trades"));
        all->setIcon(materialIcon(QStringLiteral("arrow_forward")));
        // Mirrors the button so that the arrow stands after the text.
        all->setLayoutDirection(Qt::RightToLeft);
        setButtonVariant(all, ButtonVariant::text);
        connect(all, &QPushButton::clicked, this, [this] {
            if (onAllTrades_) onAllTrades_();
        });
        heading_ = new OverviewPanelHeading(QStringLiteral("swap_horiz"), QStringLiteral("Recent trades"),
                                            subtitle, all);
        layout_->insertWidget(0, heading_);
    }

    const TradeList trades = controller_->journalData().trades();
    std::vector<QuickTradeRow> configs;
    // With six trades the first four are shown; with two, both.
    for (std::size_t i = 0; i < trades.size() && i < std::size_t(kRows); ++i)
        configs.push_back({controller_, toJsonObject(trades[i]), false, columns_});
    // The keys alone cannot tell that the column header must come or go, so this pair is compared
    // as well. It starts unset, so the first refresh lays out even when there are no trades;
    // without that, two empty key lists would match and the empty text would not appear.
    const std::pair<bool, bool> frame{columns_, trades.empty()};
    const bool sameFrame = frame_ == frame;
    frame_ = frame;
    if (syncRows(body_, rows_, order_, configs, true, sameFrame)) {
        auto *layout = static_cast<QVBoxLayout *>(body_->layout());
        // syncRows has just retired the old header, so it is forgotten here; otherwise
        // fitTradeColumn could still size a widget that is waiting for deletion.
        header_ = nullptr;
        if (trades.empty()) {
            layout->addWidget(emptyText(QStringLiteral("No closed trades in this scope.")));
        } else if (columns_) {
            // Inserted at 0 and the header at 1, so both end up above the rows already in the
            // layout.
            layout->insertWidget(0, new Divider(Qt::Horizontal, 9));
            header_ = new RecentTradeColumns(
                headerCell(QStringLiteral("Trade")), headerCell(QStringLiteral("Platform")),
                headerCell(QStringLiteral("Closed (UTC\u221205)")), headerCell(QStringLiteral("Net result")),
                headerCell(QStringLiteral("Notes")));
            layout->insertWidget(1, header_);
        }
    }
    // Needed after an update in place as well, because a changed symbol or result may need another
    // width.
    fitTradeColumn();
}

// The trade and result columns take the width their widest symbol and result need (the trade's
// up to a limit), in every row and the header alike; the shares divide the rest.
void RecentTradeNotes::fitTradeColumn()
{
    if (!columns_) return;
    int trade = 0;
    int result = 0;
    const QList<QuickTradeRowState *> shown = rows();
    for (QuickTradeRowState *row : shown) {
        // A row may have no columns and is then left out of the measuring.
        if (RecentTradeColumns *columns = row->columns()) {
            trade = std::max(trade, columns->needs().first);
            result = std::max(result, columns->needs().second);
        }
    }
    // Applied after the maximum is found: needs of 90, 260 and 120 give 260, cut to 240. The
    // result column has no such limit.
    trade = std::min(trade, kMaxTradeColumn);
    if (header_) header_->setWidths(trade, result);
    // A second pass, because the common width is known only after each row has been measured.
    for (QuickTradeRowState *row : shown)
        if (RecentTradeColumns *columns = row->columns()) columns->setWidths(trade, result);
}

OpenPositionTable::OpenPositionTable(JournalController &controller, int rowLimit, std::function<void()> onAll,
                                     QWidget *parent)
    : QWidget(parent), controller_(&controller), rowLimit_(rowLimit), onAll_(std::move(onAll)),
      layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("openPositionTable"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    body_ = new QWidget;
    auto *body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    layout_->addWidget(body_);
    // Made before the first refreshView, which already sets the button's visibility.
    all_ = new QPushButton(QStringLiteral("All open positions"));
    setButtonVariant(all_, ButtonVariant::text);
    connect(all_, &QPushButton::clicked, this, [this] {
        if (onAll_) onAll_();
    });
    layout_->addWidget(all_, 0, Qt::AlignLeft);
    connect(&controller.journalData(), &JournalData::changed, this, &OpenPositionTable::refreshView);
    refreshView();
}

QList<QuickTradeRowState *> OpenPositionTable::rows() const
{
    return ordered(rows_, order_);
}

void OpenPositionTable::refreshView()
{
    if (!controller_) return;
    const TradeList positions = controller_->journalData().positions();
    // Counts the whole list, not the rows shown: eight positions under a limit of five still read
    // "Open positions · 8".
    const QString title = QStringLiteral("Open positions · %1").arg(positions.size());
    if (heading_) {
        heading_->setTexts(title);
    } else {
        heading_ = new OverviewPanelHeading(QStringLiteral("layers"), title);
        layout_->insertWidget(0, heading_);
    }
    std::vector<QuickTradeRow> configs;
    for (std::size_t i = 0; i < positions.size() && int(i) < rowLimit_; ++i)
        configs.push_back({controller_, toJsonObject(positions[i]), true, false});
    // Unset at first, so the first refresh counts as changed and an empty list gets its text.
    const bool sameFrame = shownEmpty_ == positions.empty();
    shownEmpty_ = positions.empty();
    // syncRows stands first so that it runs on every refresh; the text is added only to a body it
    // has just cleared.
    if (syncRows(body_, rows_, order_, configs, false, sameFrame) && positions.empty())
        static_cast<QVBoxLayout *>(body_->layout())
            ->addWidget(emptyText(QStringLiteral("No open positions in this scope.")));
    // With exactly as many positions as the limit, every one is already on screen and the button
    // stays hidden.
    all_->setVisible(int(positions.size()) > rowLimit_);
}

} // namespace ambrel
