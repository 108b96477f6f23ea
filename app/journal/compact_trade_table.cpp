#include "journal/compact_trade_table.h"

#include "core/controller.h"
#include "core/formatting.h"
#include "journal/journal_format.h"
#include "journal/trade_views.h"
#include "ui/divider.h"
#include "ui/empty_panel.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ambrel {
namespace {

StyledText *mutedLine(const QString &text, const QString &name)
{
    auto *line = new StyledText(text, TextRole::bodySmall);
    line->setObjectName(name);
    line->setMaxLines(1);
    return line;
}

} // namespace

CompactTradeRow::CompactTradeRow(const JournalController &controller, const TradeRecord &record,
                                 const CompactTradeTableConfig &config, QWidget *parent)
    : QWidget(parent), key_(tradeKey(record))
{
    setObjectName(QStringLiteral("tradeRow"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(recordText(record, "symbol").value_or(QString()));
    animation_.setDuration(200);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        highlight_ = value.toReal();
        QWidget::update();
    });

    const bool open = config.open;
    const TradeSource source = tradeSource(controller.accounts().items, record);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    auto *symbol = new QLabel(recordText(record, "symbol").value_or(QString()));
    symbol->setObjectName(QStringLiteral("rowSymbol"));
    symbol->setFont(appFont(14 * textScaleFactor(), QFont::Bold));
    first->addWidget(symbol);
    first->addWidget(new SideBadge(recordText(record, "direction").value_or(QString())));
    first->addStretch();
    lines->addLayout(first);
    lines->addWidget(mutedLine(source.platformName + QStringLiteral(" · ") +
                                   tradeDate(valueOrNull(record, open ? "opened_at" : "closed_at")),
                               QStringLiteral("rowSource")));
    if (config.showAccountName)
        lines->addWidget(mutedLine(source.accountLabel, QStringLiteral("rowAccount")));
    if (config.showOpenedTime)
        lines->addWidget(mutedLine(QStringLiteral("Opened ") + tradeDate(valueOrNull(record, "opened_at")),
                                   QStringLiteral("rowOpened")));
    if (config.showStrategyTags) {
        const ReviewRecord *review = tradeReview(record);
        const QStringList tags = review ? reviewTags(*review) : QStringList();
        if (!tags.isEmpty())
            lines->addWidget(mutedLine(tags.join(QStringLiteral(", ")), QStringLiteral("rowTags")));
    }
    auto *linesHost = new QWidget;
    linesHost->setLayout(lines);
    linesHost->setToolTip(source.platformName + QStringLiteral(" · ") + source.accountLabel);
    layout->addWidget(linesHost, 1);

    const RecordValue &result = valueOrNull(record, open ? "open_pnl" : "net_pnl");
    auto *resultText = new QLabel(journalResult(result, recordText(record, "currency")));
    resultText->setObjectName(QStringLiteral("rowResult"));
    QFont font = appFont(14 * textScaleFactor(), QFont::Bold);
    resultText->setFont(font);
    setTone(resultText, result.is_null() ? PaletteRole::muted : pnlRole(result));
    layout->addWidget(resultText, 0, Qt::AlignVCenter);
}

void CompactTradeRow::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    animation_.stop();
    animation_.setStartValue(highlight_);
    animation_.setEndValue(selected ? 1.0 : 0.0);
    if (isVisible())
        animation_.start();
    else
        highlight_ = selected ? 1.0 : 0.0;
}

void CompactTradeRow::paintEvent(QPaintEvent *)
{
    if (highlight_ <= 0) return;
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    QColor fill = palette.accent();
    fill.setAlphaF((palette.dark() ? 0.25 : 0.14) * highlight_);
    painter.fillRect(rect(), fill);
    QColor bar = palette.accent();
    bar.setAlphaF(highlight_);
    painter.fillRect(QRect(0, 0, 3, height()), bar);
}

void CompactTradeRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (rect().contains(event->position().toPoint())) Q_EMIT pressed();
}

void CompactTradeRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT pressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

CompactTradeTable::CompactTradeTable(const JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("compactTradeTable"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void CompactTradeTable::clear()
{
    rows_.clear();
    while (QLayoutItem *item = layout_->takeAt(0)) {
        // Not deleted at once: the rebuild may come from a row's own tap.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void CompactTradeTable::setConfig(CompactTradeTableConfig config)
{
    const QString look = QStringLiteral("%1%2%3%4%5")
                             .arg(config.open)
                             .arg(config.noMatch)
                             .arg(config.showAccountName)
                             .arg(config.showOpenedTime)
                             .arg(config.showStrategyTags);
    config_ = std::move(config);
    // The same records in the same look: only the selection moves. A new answer's records are drawn anew.
    if (config_.rows == shownRows_ && look == shownLook_ && !rows_.isEmpty()) {
        for (CompactTradeRow *row : rows_)
            row->setSelected(config_.selectedKey == row->key());
        return;
    }
    clear();
    shownRows_ = config_.rows;
    shownLook_ = look;
    if (config_.rows.empty()) {
        if (config_.noMatch)
            layout_->addWidget(new EmptyPanel(QStringLiteral("search_off"),
                                              QStringLiteral("No trades match these filters"),
                                              QStringLiteral("Adjust your filters to see more trades.")));
        else
            layout_->addWidget(new EmptyPanel(
                QStringLiteral("menu_book"),
                config_.open ? QStringLiteral("No open positions") : QStringLiteral("No closed trades"),
                QStringLiteral("Trades appear here after a broker sync or file import.")));
        return;
    }
    for (const auto *record : config_.rows) {
        if (!rows_.isEmpty()) layout_->addWidget(new Divider(Qt::Horizontal, 1));
        auto *row = new CompactTradeRow(controller_, *record, config_);
        row->setSelected(config_.selectedKey == row->key());
        const QString key = row->key();
        connect(row, &CompactTradeRow::pressed, this, [this, key] {
            for (const auto *shown : config_.rows)
                if (tradeKey(*shown) == key && config_.onSelect) return config_.onSelect(*shown);
        });
        layout_->addWidget(row);
        rows_ << row;
    }
}

} // namespace ambrel
