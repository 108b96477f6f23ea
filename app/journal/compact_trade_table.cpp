/*
 * Lists trades as selectable rows, or shows an empty panel, and redraws as little as it can.
 * setConfig first compares the look and the records: unchanged records only move the selection,
 * the same trades in newer records are written into the existing rows, and anything else clears
 * the layout and builds it again. Rows take their texts from textsOf both when built and when
 * updated, so the two paths agree. A pressed row reports to the table, which finds the current
 * record by trade key and hands it to onSelect.
 */
#include "journal/compact_trade_table.h"

#include "core/formatting.h"
#include "core/journal_data.h"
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

// The line is returned without a parent; it gets one when the layout it is added to is set on
// linesHost_.
StyledText *mutedLine(const QString &text, const QString &name)
{
    auto *line = new StyledText(text, TextRole::bodySmall);
    line->setObjectName(name);
    line->setMaxLines(1);
    return line;
}

} // namespace

// Works out what a row displays without touching a widget, so showInPlace can compare before it
// changes anything. Open positions use opened_at and open_pnl, closed trades closed_at and
// net_pnl. Account, opened time and tags stay empty unless the config asks for them.
CompactTradeRow::Texts CompactTradeRow::textsOf(const JournalData &data, const TradeRecord &record,
                                                const CompactTradeTableConfig &config)
{
    const bool open = config.open;
    const TradeSource source = tradeSource(data.accounts().items, record);
    Texts texts;
    texts.symbol = recordText(record, "symbol").value_or(QString());
    // Only the exact text "long" counts as long; another value or a missing direction gives the
    // short badge.
    texts.isLong = recordText(record, "direction").value_or(QString()) == QLatin1String("long");
    texts.source = source.platformName + QStringLiteral(" · ") +
                   tradeDate(valueOrNull(record, open ? "opened_at" : "closed_at"));
    if (config.showAccountName) texts.account = source.accountLabel;
    if (config.showOpenedTime)
        texts.opened = QStringLiteral("Opened ") + tradeDate(valueOrNull(record, "opened_at"));
    if (config.showStrategyTags) {
        const ReviewRecord *review = tradeReview(record);
        texts.tags = review ? reviewTags(*review).join(QStringLiteral(", ")) : QString();
    }
    texts.sourceTip = source.platformName + QStringLiteral(" · ") + source.accountLabel;
    const RecordValue &result = valueOrNull(record, open ? "open_pnl" : "net_pnl");
    texts.result = journalResult(result, recordText(record, "currency"));
    // A missing result is muted and never reaches pnlRole, which would have no number to judge.
    texts.resultTone = result.is_null() ? PaletteRole::muted : pnlRole(result);
    return texts;
}

CompactTradeRow::CompactTradeRow(const JournalData &data, const TradeRecord &record,
                                 const CompactTradeTableConfig &config, QWidget *parent)
    : QWidget(parent), key_(tradeKey(record))
{
    setObjectName(QStringLiteral("tradeRow"));
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the row be reached by Tab as well as by click; without focus keyPressEvent
    // would not be called.
    setFocusPolicy(Qt::StrongFocus);
    const Texts texts = textsOf(data, record, config);
    setAccessibleName(texts.symbol);
    animation_.setDuration(200);
    // Each animation step stores the current strength, between 0 and 1, and asks for a repaint;
    // paintEvent reads nothing else about the selection.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        highlight_ = value.toReal();
        QWidget::update();
    });

    isLong_ = texts.isLong;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    symbol_ = new QLabel(texts.symbol);
    symbol_->setObjectName(QStringLiteral("rowSymbol"));
    symbol_->setFont(appFont(14 * textScaleFactor(), QFont::Bold));
    first->addWidget(symbol_);
    first->addWidget(new SideBadge(texts.isLong ? QStringLiteral("long") : QStringLiteral("short")));
    first->addStretch();
    lines->addLayout(first);
    source_ = mutedLine(texts.source, QStringLiteral("rowSource"));
    lines->addWidget(source_);
    // Optional lines are made only when wanted, and their pointers stay null otherwise. The
    // account and time lines follow config flags that are part of the table's look, so a change
    // there rebuilds the rows.
    if (config.showAccountName) {
        account_ = mutedLine(texts.account, QStringLiteral("rowAccount"));
        lines->addWidget(account_);
    }
    if (config.showOpenedTime) {
        opened_ = mutedLine(texts.opened, QStringLiteral("rowOpened"));
        lines->addWidget(opened_);
    }
    // The tags line depends on the record, not just on the config: a trade without tags has none.
    // That is why showInPlace has to check for it.
    if (!texts.tags.isEmpty()) {
        tags_ = mutedLine(texts.tags, QStringLiteral("rowTags"));
        lines->addWidget(tags_);
    }
    linesHost_ = new QWidget;
    linesHost_->setLayout(lines);
    linesHost_->setToolTip(texts.sourceTip);
    layout->addWidget(linesHost_, 1);

    result_ = new QLabel(texts.result);
    result_->setObjectName(QStringLiteral("rowResult"));
    QFont font = appFont(14 * textScaleFactor(), QFont::Bold);
    result_->setFont(font);
    setTone(result_, texts.resultTone);
    resultTone_ = texts.resultTone;
    layout->addWidget(result_, 0, Qt::AlignVCenter);
}

bool CompactTradeRow::showInPlace(const JournalData &data, const TradeRecord &record,
                                  const CompactTradeTableConfig &config)
{
    const Texts texts = textsOf(data, record, config);
    // Tested before the first change, so a refusal leaves the row as it was. The side badge is not
    // kept in a member and cannot be altered. For tags, empty text must go with a null tags_: a
    // first tag on a row without that line compares false with true and returns false.
    if (texts.isLong != isLong_ || texts.tags.isEmpty() != !tags_) return false;
    setAccessibleName(texts.symbol);
    symbol_->setText(texts.symbol);
    source_->setText(texts.source);
    if (account_) account_->setText(texts.account);
    if (opened_) opened_->setText(texts.opened);
    if (tags_) tags_->setText(texts.tags);
    linesHost_->setToolTip(texts.sourceTip);
    result_->setText(texts.result);
    if (texts.resultTone != resultTone_) setTone(result_, texts.resultTone);
    resultTone_ = texts.resultTone;
    return true;
}

void CompactTradeRow::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    animation_.stop();
    // Starts from the present strength, so a change of mind halfway does not jump: a row
    // deselected at 0.6 fades from 0.6 to 0.
    animation_.setStartValue(highlight_);
    animation_.setEndValue(selected ? 1.0 : 0.0);
    // A row not on screen takes its end state directly. New rows are selected before they join the
    // layout, so they appear already highlighted instead of fading in.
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
    // The strength scales the fill's opacity: halfway through in a dark palette it is 0.25 × 0.5 =
    // 0.125. The bar on the left edge uses the strength alone and reaches full opacity.
    fill.setAlphaF((palette.dark() ? 0.25 : 0.14) * highlight_);
    painter.fillRect(rect(), fill);
    QColor bar = palette.accent();
    bar.setAlphaF(highlight_);
    painter.fillRect(QRect(0, 0, 3, height()), bar);
}

void CompactTradeRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the row cancels the press.
    if (rect().contains(event->position().toPoint())) Q_EMIT pressed();
}

void CompactTradeRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT pressed();
        return;
    }
    // Other keys go to the base class, which leaves them for the parent widget.
    QWidget::keyPressEvent(event);
}

CompactTradeTable::CompactTradeTable(const JournalData &data, QWidget *parent)
    : QWidget(parent), data_(data), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("compactTradeTable"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

// Empties the layout whatever it holds: rows, dividers or the empty panel. shownRows_ and
// shownLook_ are left to setConfig, which sets them right after.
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

bool CompactTradeTable::showInPlace()
{
    // The sizes must match before the loops index rows_ by position.
    if (config_.rows.size() != std::size_t(rows_.size())) return false;
    // Keys are compared position by position, so the same trades in another order also need a
    // rebuild. All keys are checked before the first row is changed. If a later row then refuses,
    // the ones already updated are thrown away with the rest by setConfig.
    for (std::size_t i = 0; i < config_.rows.size(); ++i)
        if (tradeKey(*config_.rows[i]) != rows_[qsizetype(i)]->key()) return false;
    // A row that cannot show its trade in place is made again with the rest.
    for (std::size_t i = 0; i < config_.rows.size(); ++i)
        if (!rows_[qsizetype(i)]->showInPlace(data_, *config_.rows[i], config_)) return false;
    return true;
}

void CompactTradeTable::setConfig(CompactTradeTableConfig config)
{
    // One digit per flag, in this order: open positions with strategy tags and nothing else give
    // "10001". These flags decide which parts the rows have, so a different string rules out
    // reuse.
    const QString look = QStringLiteral("%1%2%3%4%5")
                             .arg(config.open)
                             .arg(config.noMatch)
                             .arg(config.showAccountName)
                             .arg(config.showOpenedTime)
                             .arg(config.showStrategyTags);
    // Stored before the comparison because showInPlace reads the new records from config_.
    config_ = std::move(config);
    // The same records in the same look: only the selection moves. The same trades from a new answer
    // are shown in the rows they are in; other trades are drawn anew.
    const bool sameLook = look == shownLook_ && !rows_.isEmpty();
    // The first test compares record pointers, not contents, and skips the text update when they
    // match. With no rows shown sameLook is false, so an empty state is built afresh on each call.
    if (sameLook && (config_.rows == shownRows_ || showInPlace())) {
        shownRows_ = config_.rows;
        for (CompactTradeRow *row : rows_)
            row->setSelected(config_.selectedKey == row->key());
        return;
    }
    clear();
    shownRows_ = config_.rows;
    shownLook_ = look;
    // noMatch tells a list emptied by filters from one that has no trades at all.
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
        // The divider goes before a row, except the first: three rows get two dividers.
        if (!rows_.isEmpty()) layout_->addWidget(new Divider(Qt::Horizontal, 1));
        auto *row = new CompactTradeRow(data_, *record, config_);
        // Without a selected key the comparison is false and the row stays unselected.
        row->setSelected(config_.selectedKey == row->key());
        // The handler keeps the key, not the record: the row may live on through later updates
        // while config_.rows points to newer records. The tap therefore looks the trade up again
        // and passes the current one.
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
