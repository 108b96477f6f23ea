/*
 * Builds a panel for one open or closed trade: a header, a box of figures, the note form and a
 * thumbnail. The constructor makes the widgets and refreshTexts() fills them; update() later swaps
 * in new trade data and runs the same refresh. Resizing chooses between a wide and a narrow
 * arrangement of the header and of the figures. The journal data, session and requests are kept by
 * address, not copied.
 */
#include "journal/trade_inspector.h"

#include "core/controller_session.h"
#include "core/formatting.h"
#include "core/journal_data.h"
#include "journal/evidence_thumbnail.h"
#include "journal/journal_format.h"
#include "journal/trade_charts.h"
#include "journal/trade_note_form.h"
#include "journal/trade_views.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {
namespace {

const boost::json::value &resultValue(const boost::json::object &trade, bool open)
{
    return valueOrNull(trade, open ? "open_pnl" : "net_pnl");
}

QString timeLine(const boost::json::object &trade, bool open)
{
    const boost::json::value *value = recordValue(trade, open ? "opened_at" : "closed_at");
    if (!value) return QStringLiteral("Time unavailable");
    return tradeDate(*value) + QStringLiteral(" UTC\u221205:00");
}

QWidget *figureCell(const QString &label, const QString &value)
{
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(2);
    auto *caption = new StyledText(label, TextRole::bodySmall);
    caption->setObjectName(QStringLiteral("figureLabel"));
    layout->addWidget(caption);
    auto *text = new QLabel(value);
    // placeFigures() finds the label again by this object name, so the two must stay the same.
    text->setObjectName(QStringLiteral("figureValue"));
    text->setFont(appFont(14 * textScaleFactor(), QFont::Bold));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    return cell;
}

} // namespace

PdfTradeInspector::PdfTradeInspector(const JournalData &data, const ControllerSession &session,
                                     SignedInRequests &requests, boost::json::object trade, bool open,
                                     DeviceNotes *notes, std::optional<QString> draft,
                                     std::function<void(std::optional<QString>)> onDraftChanged,
                                     std::function<void()> onOpenDetails, QWidget *parent)
    : QWidget(parent), data_(&data), session_(&session), requests_(&requests), trade_(std::move(trade)),
      open_(open), notes_(notes)
{
    setObjectName(QStringLiteral("tradeInspector"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The header has to be built first, as that creates the details_ button connected next.
    layout->addWidget(buildHeader());
    connect(details_, &QPushButton::clicked, this, [onOpenDetails] {
        if (onOpenDetails) onOpenDetails();
    });

    figureBox_ = new QWidget;
    figureBox_->setObjectName(QStringLiteral("figureBox"));
    figureBox_->setAttribute(Qt::WA_StyledBackground);
    outlineFigures();
    figureGrid_ = new QGridLayout(figureBox_);
    figureGrid_->setContentsMargins(0, 0, 0, 0);
    figureGrid_->setSpacing(0);
    layout->addWidget(figureBox_);

    layout->addWidget(new StyledText(QStringLiteral("Trade note"), TextRole::titleMedium));
    // Without a notes store a line of text takes the form's place, and the draft and its callback
    // go unused.
    if (notes) {
        noteForm_ = new TradeNoteForm(*notes, trade_, std::move(draft), std::move(onDraftChanged));
        layout->addWidget(noteForm_);
    } else {
        auto *none =
            new StyledText(QStringLiteral("Notes are unavailable on this device."), TextRole::bodyMedium);
        none->setObjectName(QStringLiteral("notesUnavailable"));
        layout->addWidget(none);
    }
    thumbnail_ =
        new PdfThumbnailState({data_, session_, requests_, trade_, notes_, endpointOf(trade_, open_)});
    layout->addWidget(thumbnail_);
    layout->addStretch();
    // Comes last, since it writes into widgets made above and lays out the first figures. The
    // width is not yet the one the layout will give, which is why placed_ is left for the first
    // resize to set.
    refreshTexts();
}

std::optional<QString> PdfTradeInspector::endpointOf(const boost::json::object &trade, bool open)
{
    if (open) return positionSnapshotsEndpoint(trade);
    return tradeSnapshotsPath(recordText(trade, "id").value_or(QString()));
}

QWidget *PdfTradeInspector::buildHeader()
{
    auto *header = new QWidget;
    headerLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, header);
    headerLayout_->setContentsMargins(0, 0, 0, 0);
    headerLayout_->setSpacing(12);

    identity_ = new QWidget;
    auto *identity = new QVBoxLayout(identity_);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(4);
    auto *title = new QHBoxLayout;
    symbol_ = new StyledText(QString(), TextRole::headlineMedium);
    symbol_->setObjectName(QStringLiteral("inspectorSymbol"));
    title->addWidget(symbol_);
    // The side badge and the source label change with the trade, so each gets a slot widget that
    // holds its place in the layout.
    sideSlot_ = new QWidget;
    new QHBoxLayout(sideSlot_);
    sideSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    title->addWidget(sideSlot_);
    title->addStretch();
    identity->addLayout(title);
    result_ = new StyledText;
    result_->setObjectName(QStringLiteral("inspectorResult"));
    result_->setFont(appFont(24 * textScaleFactor(), QFont::Bold));
    identity->addWidget(result_);
    sourceSlot_ = new QWidget;
    new QVBoxLayout(sourceSlot_);
    sourceSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    identity->addWidget(sourceSlot_);
    time_ = new StyledText(QString(), TextRole::bodySmall);
    time_->setObjectName(QStringLiteral("inspectorTime"));
    identity->addWidget(time_);

    actions_ = new QWidget;
    auto *actions = new QVBoxLayout(actions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    details_ = new QPushButton(materialIcon(QStringLiteral("open_in_new")), QStringLiteral("Trade details"));
    details_->setObjectName(QStringLiteral("tradeDetails"));
    actions->addWidget(details_);
    actions->addWidget(
        new TradeStatusPill(open_ ? QStringLiteral("Open") : QStringLiteral("Closed"), PaletteRole::accent),
        0, Qt::AlignRight);
    actions->addStretch();

    headerLayout_->addWidget(identity_, 1);
    headerLayout_->addWidget(actions_, 0, Qt::AlignTop);
    return header;
}

// The labels and their order decide in placeFigures() whether existing cells can be reused. An
// open trade gives three figures: Entry, Size and Current; a closed one gives four: Entry, Exit,
// Duration and Fees.
std::vector<PdfTradeInspector::Figure> PdfTradeInspector::figures() const
{
    const boost::json::value *entry = entryPrice(trade_);
    std::vector<Figure> out{{QStringLiteral("Entry"), valueText(orNull(entry))}};
    if (open_) {
        const boost::json::value *current = currentPrice(trade_);
        out.push_back({QStringLiteral("Size"), valueText(valueOrNull(trade_, "quantity"))});
        out.push_back({QStringLiteral("Current"), valueText(orNull(current))});
        return out;
    }
    QString fees = journalResult(valueOrNull(trade_, "fees"), recordText(trade_, "currency"));
    // Fees are a cost, so a leading plus from the result format would read as a gain: +3.20
    // becomes 3.20. A minus is kept.
    if (fees.startsWith(QLatin1Char('+'))) fees.remove(0, 1);
    out.push_back({QStringLiteral("Exit"), valueText(valueOrNull(trade_, "average_exit"))});
    out.push_back({QStringLiteral("Duration"), tradeDuration(trade_)});
    out.push_back({QStringLiteral("Fees"), fees});
    return out;
}

// Takes newer data for the same panel; whether it counts as open or closed stays as set at
// construction. Nothing is passed to the note form, so this call does not replace text being typed
// there.
void PdfTradeInspector::update(boost::json::object trade)
{
    trade_ = std::move(trade);
    refreshTexts();
    if (thumbnail_)
        thumbnail_->update({data_, session_, requests_, trade_, notes_, endpointOf(trade_, open_)});
}

void PdfTradeInspector::refreshTexts()
{
    symbol_->setText(recordText(trade_, "symbol").value_or(QString()));
    side_ = showSideBadge(*sideSlot_, side_, recordText(trade_, "direction").value_or(QString()));
    const boost::json::value &result = resultValue(trade_, open_);
    result_->setText(journalResult(result, recordText(trade_, "currency")));
    // A null result is muted rather than coloured as a gain or a loss.
    setTone(result_, result.is_null() ? PaletteRole::muted : pnlRole(result));
    std::optional<TradeSource> source;
    if (data_) source = tradeSource(*data_, trade_);
    // The label is rebuilt only when the source differs, and source_ records what the slot shows.
    // When the source becomes unknown, the slot is just emptied.
    if (source != source_) {
        retireLayoutItems(sourceSlot_->layout());
        if (source) sourceSlot_->layout()->addWidget(new TradeSourceLabel(*source, 1));
        source_ = std::move(source);
    }
    time_->setText(timeLine(trade_, open_));
    placeFigures(true);
}

void PdfTradeInspector::placeHeader(bool force)
{
    // Both conditions must hold: a width of 525 at a text scale of 1.2 puts the actions beside the
    // identity, while a width of 524 or a scale of 1.25 puts them below it.
    const bool beside = width() >= 525 && textScaleFactor() <= 1.2;
    // placed_ is still false at the first resize, so that one gets through even if headerBeside_
    // happens to match already.
    if (!force && placed_ && beside == headerBeside_) return;
    headerBeside_ = beside;
    headerLayout_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    headerLayout_->setAlignment(actions_, beside ? Qt::AlignTop : Qt::AlignLeft);
}

// Does as little as the change allows: new texts in existing labels, else moving existing cells,
// and a full rebuild only when the labels differ or a value label is gone. With force the first
// exit is skipped, so that new values are looked at though the arrangement is unchanged.
void PdfTradeInspector::placeFigures(bool force)
{
    const bool inRow = width() >= 390 && textScaleFactor() <= 1.3;
    if (!force && placed_ && inRow == figuresInRow_) return;
    const auto shown = figures();
    std::vector<QString> labels;
    for (const Figure &figure : shown)
        labels.push_back(figure.label);
    // A QPointer turns null when its label is deleted. With no labels yet this is true, and the
    // comparison with the still empty figureLabels_ is what leads to the first build.
    const bool valuesAlive =
        std::ranges::all_of(figureValues_, [](const QPointer<QLabel> &value) { return !value.isNull(); });
    if (placed_ && inRow == figuresInRow_ && labels == figureLabels_ && valuesAlive) {
        // The same figures in the same places: only their values may be new.
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (figureValues_[i]->text() != shown[i].value) figureValues_[i]->setText(shown[i].value);
        }
        return;
    }
    figuresInRow_ = inRow;
    std::vector<QWidget *> cells;
    if (labels == figureLabels_ && valuesAlive && figureValues_.size() == shown.size()) {
        // The same figures in another arrangement (a new inspector's first width, most often): the
        // cells move and only the dividers are made again.
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (figureValues_[i]->text() != shown[i].value) figureValues_[i]->setText(shown[i].value);
            cells.push_back(figureValues_[i]->parentWidget());
        }
        // takeAt() hands over the item but leaves its widget alive, so the widget is read before
        // the item is deleted. Cells to be reused are spared; the dividers are retired.
        while (QLayoutItem *item = figureGrid_->takeAt(0)) {
            QWidget *widget = item->widget();
            delete item;
            if (widget && std::ranges::find(cells, widget) == cells.end()) retireWidget(widget);
        }
    } else {
        retireLayoutItems(figureGrid_);
        figureLabels_ = std::move(labels);
        figureValues_.clear();
        for (const Figure &figure : shown) {
            QWidget *cell = figureCell(figure.label, figure.value);
            figureValues_.emplace_back(cell->findChild<QLabel *>(QStringLiteral("figureValue")));
            cells.push_back(cell);
        }
    }
    // Two per row in the narrow arrangement: the four figures of a closed trade make two full
    // rows, the three of an open one leave the last alone.
    const int perRow = inRow ? int(shown.size()) : 2;
    for (int i = 0; i < int(cells.size()); ++i) {
        const int row = i / perRow;
        const int column = i % perRow;
        // Cells use the even grid columns and dividers the odd ones between them. Four figures in
        // a row lie in 0, 2, 4 and 6 with dividers in 1, 3 and 5; the first cell of a row has no
        // divider before it.
        if (column > 0) figureGrid_->addWidget(new Divider(Qt::Vertical, 1), row, column * 2 - 1);
        figureGrid_->addWidget(cells[std::size_t(i)], row, column * 2);
    }
    // A last row of one figure keeps its half: the empty space fills the other.
    for (int column = 0; column < perRow; ++column)
        figureGrid_->setColumnStretch(column * 2, 1);
}

void PdfTradeInspector::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHeader(false);
    placeFigures(false);
    // Set only after both placements, which read it to tell the first resize from later ones.
    placed_ = true;
}

// The box's outline is the one colour here not taken from the palette at paint time.
void PdfTradeInspector::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && figureBox_) outlineFigures();
}

void PdfTradeInspector::outlineFigures()
{
    const QString sheet = QStringLiteral("#figureBox { border: 1px solid %1; border-radius: 10px; }")
                              .arg(AppPalette::of(this).line().name());
    // Setting a style sheet restyles the box and its children, so an unchanged one is not set
    // again.
    if (figureBox_->styleSheet() != sheet) figureBox_->setStyleSheet(sheet);
}

} // namespace ambrel
