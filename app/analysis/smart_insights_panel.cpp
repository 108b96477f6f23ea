/*
 * Turns one JSON insights object into a panel of widgets. New insights, a chosen section or
 * another page set a field and call rebuild, which retires the old content and has buildContent
 * read insights_ afresh. What must outlast a rebuild (section, page, open tiles) therefore lives
 * in the panel's fields and not in its widgets. Counts and the money currency are read by helpers
 * that throw BadInsight on malformed values, from within buildSection calls. Buttons for a group
 * carry a copy of it into a queued call that starts the evidence coroutine, whose dialog lists the
 * group's trades and hands a chosen row to onOpenTrade_.
 */
#include "analysis/smart_insights_panel.h"

#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/data_grid.h"
#include "ui/dialogs.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/icon_view.h"
#include "ui/notice.h"
#include "ui/palette.h"
#include "ui/section_load_error.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ambrel {
namespace {

using boost::json::object;
using boost::json::value;

// A count the panel cannot show: the place of the view that needs it fails.
struct BadInsight : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A whole number under the key (any fraction dropped), the fallback when the
// key is missing; anything but a number there is an error.
long long wholeNumber(const object &record, const char *key, long long fallback)
{
    const value *found = recordValue(record, key);
    if (!found) return fallback;
    // The kind is checked first because to_number throws its own error for anything but a number.
    // Integers and fractions then take the same path through double, so 12 and 12.0 both read as
    // 12.
    if (!found->is_number()) throw BadInsight(key);
    const std::optional<long long> number = wholePart(found->to_number<double>());
    // wholePart can come back without a result even for a number; that is an error like a wrong
    // type, never the fallback.
    if (!number) throw BadInsight(key);
    return *number;
}

// The insights' currency for money texts: none when missing, an error when not text.
std::optional<QString> moneyCurrency(const object &insights)
{
    const value *found = recordValue(insights, "currency");
    if (!found) return std::nullopt;
    // A missing currency is a normal state and money texts go on without it. A currency of the
    // wrong type throws instead, so amounts are never shown as if the service had named none.
    if (!found->is_string()) throw BadInsight("currency");
    return recordText(insights, "currency");
}

// An amount of the record as text. A missing key is passed on as a JSON null, so amount alone
// decides how an absent figure reads.
QString money(const object &record, const char *key, const std::optional<QString> &currency)
{
    const value *found = recordValue(record, key);
    return amount(found ? *found : value(), currency);
}

StyledText *text(const QString &content, qreal points, int weight, PaletteRole tone)
{
    auto *label = new StyledText(content);
    label->setFont(appFont(points * 1.0, weight));
    label->setWordWrap(true);
    setTone(label, tone);
    return label;
}

// Stacks widgets in a new holder without margins. The children come without a parent; adding them
// to the layout makes them children of the holder, so whoever takes the holder owns them all.
QWidget *column(std::initializer_list<QWidget *> children, int spacing)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return holder;
}

// A card tinted with the accent colour.
class AccentCard : public QWidget {
public:
    explicit AccentCard(QWidget *child)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The palette is looked up on each paint and not kept, so a changed theme shows at the
        // next repaint.
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = palette.accent();
        tint.setAlphaF(0.10);
        QColor edge = palette.accent();
        edge.setAlphaF(0.35);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(tint);
        // The half-pixel inset puts the centre of the 1-pixel pen in the middle of the outermost
        // pixels. Without it half of the border would fall outside the widget and be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// A free coroutine and not a coroutine lambda: its parameters are copied into the coroutine frame,
// while a lambda's captures would go with the button's connection. A panel destroyed before the
// start makes it do nothing.
QCoro::Task<> evidenceOf(QPointer<SmartInsightsPanel> panel, QWidget *context, object group)
{
    if (panel) co_await panel->evidence(context, std::move(group));
}

// Both guards are needed: context turns null when the dialog goes before the queued call runs, and
// open is empty when the panel was given no callback.
QCoro::Task<> openTradeOf(OpenEvidenceTrade open, QPointer<QWidget> context, object row)
{
    if (context && open) co_await open(context, std::move(row));
}

// The first group whose key equals the given one, or null. The pointer leads into the insights
// object, so it is good only while that object lives.
const object *findGroup(const RefsOf<object> &groups, const value &key)
{
    for (const object *group : groups) {
        if (valueIs(*group, "key", key)) return group;
    }
    return nullptr;
}

} // namespace

QString InsightPages::rangeText(int page, int total, int pageSize)
{
    // Pages count from 0 but the text counts from 1. With 12 items, 5 to a page, page 1 gives
    // "6–10 of 12", and the last page 2 gives "11–12 of 12" because the end is capped at the
    // total.
    return QStringLiteral("%1–%2 of %3")
        .arg(page * pageSize + 1)
        .arg(std::min(page * pageSize + pageSize, total))
        .arg(total);
}

InsightPages::InsightPages(int page, int total, int pageSize, const QString &noun,
                           std::function<void(int)> onPage, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    auto *range = new StyledText(rangeText(page, total, pageSize), this);
    range->setObjectName(QStringLiteral("insightRange"));
    range->setFont(appFont(11));
    setTone(range, PaletteRole::muted);
    row->addWidget(range);
    const auto button = [this, row, &onPage](const char *icon, const QString &tip, bool enabled, int target) {
        auto *step = new QToolButton(this);
        step->setIcon(materialIcon(QString::fromUtf8(icon)));
        step->setToolTip(tip);
        step->setAccessibleName(tip);
        step->setAutoRaise(true);
        step->setEnabled(enabled);
        // onPage is a constructor parameter held here by reference, so each button needs its own
        // copy to call after the constructor has returned.
        const std::function<void(int)> call = onPage;
        // After the click returns: the page change rebuilds the pager itself.
        connect(
            step, &QToolButton::clicked, this, [call, target] { call(target); }, Qt::QueuedConnection);
        row->addWidget(step);
    };
    // The targets are fixed at construction; the pager never changes its own page and relies on
    // onPage to replace it. Next is enabled only if an item follows this page: with 12 items page
    // 1 ends at 10 and has a next, page 2 would end at 15 and has none.
    button("chevron_left", QStringLiteral("Previous ") + noun + QStringLiteral(" page"), page >= 1, page - 1);
    button("chevron_right", QStringLiteral("Next ") + noun + QStringLiteral(" page"),
           page * pageSize + pageSize < total, page + 1);
}

// insights_ is never null: a null argument becomes an empty object here and in setInsights, which
// is why the rest of the panel dereferences it unchecked.
SmartInsightsPanel::SmartInsightsPanel(InsightsObject insights, OpenEvidenceTrade onOpenTrade,
                                       QWidget *parent)
    : QWidget(parent), insights_(insights ? std::move(insights) : std::make_shared<const object>()),
      onOpenTrade_(std::move(onOpenTrade))
{
    // The layout must be in place before rebuild, which adds the content to layout().
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void SmartInsightsPanel::setInsights(InsightsObject insights)
{
    if (!insights) insights = std::make_shared<const object>();
    // Compares the pointers, not the contents: the same object set again keeps the page, while an
    // equal copy starts at the first. The section index and the open tiles stay in either case.
    if (insights != insights_) groupPage_ = 0;
    insights_ = std::move(insights);
    rebuild();
}

void SmartInsightsPanel::chooseSection(int index)
{
    sectionIndex_ = index;
    // The page belonged to the groups of the section being left.
    groupPage_ = 0;
    rebuild();
}

void SmartInsightsPanel::showPage(int page)
{
    // Stored as given; buildContent clamps it to the pages that exist when it builds.
    groupPage_ = page;
    rebuild();
}

bool SmartInsightsPanel::expanded(const QString &key) const
{
    // A key that was never toggled counts as closed, and looking it up adds no entry.
    const auto found = expanded_.find(key);
    return found != expanded_.end() && found->second;
}

void SmartInsightsPanel::rebuild()
{
    // Rebuilt from its own buttons (a group opened or closed, another page of it).
    retireWidget(content_);
    // buildContent can throw on a malformed count, so it runs inside buildSection. content_ is
    // replaced at once, so the next rebuild retires this widget and not the one already retired.
    content_ = buildSection([this] { return buildContent(); });
    layout()->addWidget(content_);
}

QWidget *SmartInsightsPanel::expandable(const QString &key, const QString &title, const QString &subtitle,
                                        QWidget *body)
{
    // The tile starts from the remembered state and reports each change back to expanded_ under
    // the same key. Without that, every page change would close the list the user is paging
    // through.
    auto *tile = new ExpansionTile(title, body, expanded(key));
    tile->setObjectName(key);
    connect(tile, &ExpansionTile::expansionChanged, this, [this, key](bool open) { expanded_[key] = open; });
    if (subtitle.isEmpty()) return tile;
    auto *sub = text(subtitle, 11, QFont::Normal, PaletteRole::muted);
    return column({tile, sub}, 0);
}

QWidget *SmartInsightsPanel::buildContent()
{
    const object &insights = *insights_;
    const RefsOf<object> sections = recordObjects(insights, "sections");
    // All counts are read before any widget exists, so a malformed one fails the content as a
    // whole and leaves nothing half built.
    const long long priced = wholeNumber(insights, "priced_count", 0);
    const long long minimum = wholeNumber(insights, "minimum_total", 10);
    const int count = static_cast<int>(sections.size());
    // The index may come from earlier insights with more sections: index 3 with 2 sections reads
    // section 1. The count is tested first because clamp needs its upper bound to be no less than
    // 0. Without sections the pointer stays null, and the finding and group parts below are
    // skipped.
    const object *section = count ? sections[std::clamp(sectionIndex_, 0, count - 1)] : nullptr;
    const long long groupCount = section ? wholeNumber(*section, "group_count", 0) : 0;

    // Held by a unique_ptr while it is filled, so that an exception on the way deletes it along
    // with the children added so far.
    auto owned = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(owned.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new IconView(QStringLiteral("insights"), 16, PaletteRole::accent));
    auto *label = text(QStringLiteral("SMART INSIGHTS"), 11, QFont::Bold, PaletteRole::accent);
    QFont spaced = label->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(spaced);
    header->addWidget(label, 1);
    layout->addLayout(header);
    layout->addWidget(new StyledText(QStringLiteral("Patterns"), TextRole::titleLarge));
    // The heading shows the currency as plain text whatever its type, so a malformed one does not
    // fail the whole content here; only the parts that print amounts are strict about it.
    const value *currencyValue = recordValue(insights, "currency");
    layout->addWidget(
        text(QStringLiteral("%1 priced trades · %2")
                 .arg(priced)
                 .arg(currencyValue ? plainText(*currencyValue) : QStringLiteral("Currency unavailable")),
             12, QFont::Normal, PaletteRole::muted));

    const value *finding = section ? recordValue(*section, "finding") : nullptr;
    // Too few trades takes precedence over a missing finding, so at most one of the two hints
    // shows. The finding card further down does not depend on this count.
    if (priced < minimum) {
        auto *bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("insightProgress"));
        bar->setRange(0, 1000);
        // The bar runs in thousandths: 4 of 10 trades give 0.4 and a value of 400. A minimum of 0
        // or less counts as full and is never divided by.
        bar->setValue(
            static_cast<int>(std::clamp(minimum > 0 ? double(priced) / minimum : 1.0, 0.0, 1.0) * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        layout->addWidget(bar);
        layout->addWidget(
            text(QStringLiteral("%1 of %2 priced trades for comparison highlights.").arg(priced).arg(minimum),
                 12, QFont::Normal, PaletteRole::muted));
    } else if (!finding) {
        layout->addWidget(
            new Notice(QStringLiteral("No highlight for this comparison yet. Review the groups below.")));
    }

    if (count) {
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (int i = 0; i < count; ++i) {
            auto *chip = new QPushButton(textUnder(*sections[i], "title"));
            setButtonVariant(chip, ButtonVariant::chip);
            chip->setCheckable(true);
            chip->setChecked(i == sectionIndex_);
            // Queued because chooseSection rebuilds the content, and with it the chip that is
            // still delivering its click.
            connect(
                chip, &QPushButton::clicked, this, [this, i] { chooseSection(i); }, Qt::QueuedConnection);
            chips->addWidget(chip);
        }
        chips->addStretch();
        layout->addLayout(chips);
    }

    if (section && finding) {
        const object *sectionPtr = section;
        // sectionPtr points into the insights object, so the callback holds a share of that object
        // for as long as it exists itself.
        const std::shared_ptr<const object> held = insights_;
        layout->addWidget(buildSection([this, sectionPtr, held] {
            const value *found = recordValue(*sectionPtr, "finding");
            if (!found || !found->is_object()) throw BadInsight("finding");
            const object &f = found->as_object();
            const std::optional<QString> currency = moneyCurrency(*held);
            // The finding names its group only by key. The button needs the group itself with its
            // evidence, so a missing key or one that matches no group fails the card instead of
            // leaving a button with nothing to open.
            const value *highestKey = recordValue(f, "highest_key");
            const object *group =
                highestKey ? findGroup(recordObjects(*sectionPtr, "groups"), *highestKey) : nullptr;
            if (!group) throw BadInsight("highest_key");
            const value *highest = recordValue(f, "highest_average");
            auto *line = text(QStringLiteral("Highest average net: %1 per trade · %2 trades")
                                  .arg(money(f, "highest_average", currency), textUnder(f, "highest_count")),
                              13, QFont::DemiBold,
                              isNonNegativeResult(highest ? *highest : value()) ? PaletteRole::positive
                                                                                : PaletteRole::negative);
            auto *open = new QPushButton(QStringLiteral("View supporting trades"));
            setButtonVariant(open, ButtonVariant::text);
            open->setIcon(materialIcon(QStringLiteral("open_in_new"), PaletteRole::accent));
            const QPointer<SmartInsightsPanel> self(this);
            // A copy, so the click opens the group that was on screen even if the insights are
            // replaced in the meantime.
            const object chosen = *group;
            // The button is the connection's context: if a rebuild destroys it before the queued
            // call is delivered, Qt drops the call.
            connect(
                open, &QPushButton::clicked, open,
                [self, open, chosen] { startDetached(evidenceOf(self, open, chosen)); },
                Qt::QueuedConnection);
            auto *body =
                column({text(textUnder(*sectionPtr, "title") + QStringLiteral(" · Historical comparison"), 11,
                             QFont::Normal, PaletteRole::muted),
                        text(textUnder(f, "highest_label"), 17, QFont::DemiBold, PaletteRole::ink), line,
                        text(QStringLiteral("Lowest qualifying average: %1 · %2 · %3 trades.")
                                 .arg(textUnder(f, "lowest_label"), money(f, "lowest_average", currency),
                                      textUnder(f, "lowest_count")),
                             12, QFont::Normal, PaletteRole::secondaryInk),
                        open},
                       4);
            // Keeps the button at its own width; the column would otherwise stretch it across the
            // card.
            body->layout()->setAlignment(open, Qt::AlignLeft);
            return new AccentCard(body);
        }));
    }

    if (section) {
        const RefsOf<object> groups = recordObjects(*section, "groups");
        // Rounds up: 10 groups give 9 / 5 + 1 = 2 pages and 12 give 11 / 5 + 1 = 3. An empty list
        // still has one page, so the clamp below has a valid range and page 0 shows the empty
        // text.
        const int pages = groups.empty() ? 1 : (int(groups.size()) - 1) / kPageSize + 1;
        const int page = std::clamp(groupPage_, 0, pages - 1);
        // Built as a section of its own, since buildGroups throws on a currency that is not text.
        QWidget *body = buildSection([this, section, page] { return buildGroups(*section, page); });
        // The section index is part of the key, so each section remembers separately whether its
        // groups are open.
        layout->addWidget(expandable(
            QStringLiteral("insights-groups-%1").arg(sectionIndex_), QStringLiteral("Compare groups"),
            QStringLiteral("%1 groups · average net after fees").arg(groupCount), body));
    }

    // Only displayed, never calculated with, so any type is shown as plain text and a missing
    // figure reads 0.
    const auto figure = [&insights](const char *key) {
        const value *found = recordValue(insights, key);
        return found ? plainText(*found) : QStringLiteral("0");
    };
    auto *coverage = new QWidget;
    auto *figures = new QHBoxLayout(coverage);
    figures->setContentsMargins(0, 4, 0, 4);
    figures->addWidget(stat(QStringLiteral("With strategy tags"), figure("tagged_count")), 1);
    figures->addWidget(stat(QStringLiteral("P/L excluded"), figure("excluded_count")), 1);
    layout->addWidget(
        expandable(QStringLiteral("insights-coverage"), QStringLiteral("Data coverage"), {}, coverage));
    auto *method = text(textUnder(insights, "methodology"), 12, QFont::Normal, PaletteRole::muted);
    method->setLineHeight(1.5);
    layout->addWidget(expandable(QStringLiteral("insights-methodology"),
                                 QStringLiteral("How these insights are calculated"), {}, method));
    return new Glass(owned.release());
}

QWidget *SmartInsightsPanel::buildGroups(const boost::json::object &section, int page)
{
    const RefsOf<object> groups = recordObjects(section, "groups");
    const long long groupCount = wholeNumber(section, "group_count", 0);
    // moneyCurrency below can throw after widgets were added; the unique_ptr then deletes them.
    auto owned = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(owned.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (groups.empty())
        layout->addWidget(text(QStringLiteral("No priced completed trades for this comparison."), 12,
                               QFont::Normal, PaletteRole::muted));
    // The currency is read only when there are amounts to print, so an empty list is not failed by
    // a malformed one.
    const std::optional<QString> currency = groups.empty() ? std::nullopt : moneyCurrency(*insights_);
    const QPointer<SmartInsightsPanel> self(this);
    // The last page may be short: with 12 groups page 2 covers indexes 10 and 11, because the end
    // is 12 and not 15.
    const int end = std::min<int>(page * kPageSize + kPageSize, int(groups.size()));
    for (int i = page * kPageSize; i < end; ++i) {
        const object &group = *groups[i];
        QString subtitle = QStringLiteral("%1 trades · average net %2")
                               .arg(textUnder(group, "count"), money(group, "average_net", currency));
        // Groups that are not eligible stay in the list and can be opened, but are marked as such.
        if (!recordIsTrue(group, "eligible")) subtitle += QStringLiteral(" · descriptive only");
        auto *row = new QPushButton;
        row->setObjectName(QStringLiteral("insightGroup"));
        setButtonVariant(row, ButtonVariant::text);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 6, 8, 6);
        rowLayout->addWidget(column({text(textUnder(group, "label"), 13, QFont::DemiBold, PaletteRole::ink),
                                     text(subtitle, 11, QFont::Normal, PaletteRole::muted)},
                                    1),
                             1);
        rowLayout->addWidget(new IconView(QStringLiteral("chevron_right"), 18, PaletteRole::muted));
        // A push button takes its size hint from its own text and icon, not from a layout placed
        // inside it, so the height for the two lines has to be set here.
        row->setMinimumHeight(48);
        // The visible text belongs to child labels; without this name the button would have none
        // for assistive tools.
        row->setAccessibleName(textUnder(group, "label"));
        const object chosen = group;
        connect(
            row, &QPushButton::clicked, row,
            [self, row, chosen] { startDetached(evidenceOf(self, row, chosen)); }, Qt::QueuedConnection);
        layout->addWidget(row);
    }
    // Five groups or fewer fit on one page and get no pager.
    if (int(groups.size()) > kPageSize) {
        layout->addWidget(new InsightPages(page, int(groups.size()), kPageSize, QStringLiteral("comparison"),
                                           [self](int next) {
                                               if (self) self->showPage(next);
                                           }));
    }
    // The service may send fewer groups than it counted: 10 sent of 12 shows "10 of 12 groups
    // available". The count is raised to at least 0 before the cast, as a negative one would
    // become a huge unsigned number and always show the line.
    if (groups.size() < std::size_t(std::max<long long>(groupCount, 0)))
        layout->addWidget(
            text(QStringLiteral("%1 of %2 groups available, ordered by eligibility and average net.")
                     .arg(groups.size())
                     .arg(groupCount),
                 11, QFont::Normal, PaletteRole::muted));
    return owned.release();
}

QWidget *SmartInsightsPanel::stat(const QString &label, const QString &value)
{
    return column({text(label, 11, QFont::Normal, PaletteRole::muted),
                   text(value, 20, QFont::DemiBold, PaletteRole::ink)},
                  2);
}

// Builds the dialog from its own copy of the group, which lives in the coroutine frame until the
// dialog is done. Everything is set up before the only suspension, runDialog. Without a context
// the dialog belongs to the panel's window.
QCoro::Task<> SmartInsightsPanel::evidence(QWidget *context, boost::json::object group)
{
    const QPointer<SmartInsightsPanel> self(this);
    auto *dialog = new QDialog(context ? context->window() : window());
    // The dialog deletes itself on closing, so nothing after the co_await may touch it or its
    // children.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = textUnder(group, "label") + QStringLiteral(" · ") + textUnder(group, "count") +
                          QStringLiteral(" trades");
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new StyledText(title, TextRole::titleLarge));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(780);
    scroll->setMinimumHeight(360);
    QWidget *content = buildSection([this, &group, dialog] {
        const std::optional<QString> currency = moneyCurrency(*insights_);
        const RefsOf<object> rows = recordObjects(group, "evidence");
        // rows points into group, which ends with this coroutine, so the grid gets records of its
        // own.
        std::vector<object> copies;
        for (const object *row : rows)
            copies.push_back(*row);
        const QPointer<QDialog> shownIn(dialog);
        // Copied out of the panel, so the row handler needs nothing from it later.
        const OpenEvidenceTrade open = onOpenTrade_;
        auto *grid = new DataGrid(
            std::move(copies),
            {{"symbol", "Symbol"},
             {"account_name", "Account"},
             {"direction", "Direction"},
             {"net_pnl", "Net P/L"},
             {"closed_at", "Closed (source time)"}},
            [open, shownIn](const object &row) {
                // The queued call below belongs to the application and not to the dialog, so it
                // still arrives if the dialog has gone; this pointer is then null and openTradeOf
                // does nothing.
                const QPointer<QWidget> context(shownIn.data());
                // After the click returns: the callback may close this dialog.
                QMetaObject::invokeMethod(
                    qApp, [open, context, row] { startDetached(openTradeOf(open, context, row)); },
                    Qt::QueuedConnection);
            });
        // The average and the totals are the service's figures; only the number of rows shown is
        // counted here, as the group may carry fewer rows than its total.
        return column(
            {text(QStringLiteral("Average net %1 per trade. Calculated from all %2 trades in this group.")
                      .arg(money(group, "average_net", currency), textUnder(group, "count")),
                  13, QFont::Normal, PaletteRole::ink),
             text(QStringLiteral(
                      "Showing %1 most recent of %2. Select a row to review its entries, fees and notes.")
                      .arg(rows.size())
                      .arg(textUnder(group, "evidence_total")),
                  12, QFont::Normal, PaletteRole::muted),
             grid},
            10);
    });
    scroll->setWidget(content);
    layout->addWidget(scroll);
    auto *buttons = new QDialogButtonBox;
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    setButtonVariant(close, ButtonVariant::text);
    // The button has the reject role, so pressing it makes the box emit rejected and the dialog
    // ends as it does on Escape.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    co_await runDialog(dialog);
    (void)self;
}

} // namespace ambrel
