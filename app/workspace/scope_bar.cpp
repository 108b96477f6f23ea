/*
 * A bar of scope controls that mirrors the controller's journal data and feeds changes back to it.
 * Data flows in one direction: JournalData::changed runs refreshView(), which refills the
 * controls, while a user's choice starts a detached coroutine that asks the guard and then calls a
 * select operation of the controller. Since the bar or the controller may be destroyed during any
 * wait, the coroutines test their pointers again after each one before using members. A small
 * wrapping layout places the controls, and a static object registers the bar as the one that
 * journal pages create.
 */
#include "workspace/scope_bar.h"

#include "core/controller.h"
#include "core/formatting.h"
#include "core/performance_records.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"
#include "workspace/month_picker.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <QDateTime>
#include <QLayout>
#include <QLocale>
#include <QPushButton>

namespace ambrel {

// The bar's row: it wraps its controls onto further runs when they do not fit, each
// run aligned to the start or the end.
class ScopeBarRow : public QLayout {
public:
    // The margins are zeroed because arrange() works on the full rectangle and does not subtract
    // any.
    ScopeBarRow(QWidget *parent, int spacing, int runSpacing)
        : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }

    // The layout owns its items but not the widgets in them, which belong to the bar.
    ~ScopeBarRow() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    // Runs on every change of the window's width, so an unchanged side returns without discarding
    // the cached layout.
    void setAlignEnd(bool end)
    {
        if (end == end_) return;
        end_ = end;
        invalidate();
    }

    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // value() gives null for an index out of range, which is how Qt's code that walks a layout
    // detects the end.
    QLayoutItem *itemAt(int index) const override { return items_.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // Null past the end is also what stops the loop in the destructor.
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of arrange() that moves nothing; the height of the rectangle is not read, so 0
    // will do.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }

    // The size with everything on one run: controls 100 and 80 wide with a spacing of 12 ask for
    // 192.
    QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        for (const QLayoutItem *item : shown()) {
            width += (width > 0 ? spacing_ : 0) + item->sizeHint().width();
            height = qMax(height, item->sizeHint().height());
        }
        return {width, height};
    }

    // The widest and the tallest control, because at worst each one sits on a run of its own.
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem *item : shown())
            size = size.expandedTo(item->sizeHint());
        return size;
    }

    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // An item is empty while its widget is hidden. Leaving those out here keeps a hidden control
    // from taking up width or a second spacing.
    QList<QLayoutItem *> shown() const
    {
        QList<QLayoutItem *> items;
        for (QLayoutItem *item : items_) {
            if (!item->isEmpty()) items.append(item);
        }
        return items;
    }

    // Places the runs inside `rect` when `apply`; gives the height they take.
    int arrange(const QRect &rect, bool apply) const
    {
        const QList<QLayoutItem *> items = shown();
        QList<QList<QLayoutItem *>> runs;
        int used = 0;
        for (QLayoutItem *item : items) {
            const int width = item->sizeHint().width();
            // In a row 300 wide with a spacing of 12, controls of 215, 96 and 152 make two runs:
            // 215 + 12 + 96 is 323 and wraps, then 96 + 12 + 152 is 260 and fits. A control wider
            // than the row still gets a run.
            if (runs.isEmpty() || (used > 0 && used + spacing_ + width > rect.width())) {
                runs.append(QList<QLayoutItem *>());
                used = 0;
            }
            used += (used > 0 ? spacing_ : 0) + width;
            runs.last().append(item);
        }
        int y = rect.y();
        for (const QList<QLayoutItem *> &run : runs) {
            int width = 0;
            int height = 0;
            // The run is measured in full before it is placed, since its width decides where it
            // starts and its height centres the controls.
            for (const QLayoutItem *item : run) {
                width += (width > 0 ? spacing_ : 0) + item->sizeHint().width();
                height = qMax(height, item->sizeHint().height());
            }
            if (apply) {
                // An end-aligned run wider than the row starts at the left edge instead of at a
                // negative offset.
                int x = rect.x() + (end_ ? qMax(0, rect.width() - width) : 0);
                for (QLayoutItem *item : run) {
                    const QSize size = item->sizeHint();
                    // Centred within the run: a control 32 high in a run 40 high moves down by 4.
                    item->setGeometry(QRect(QPoint(x, y + (height - size.height()) / 2), size));
                    x += size.width() + spacing_;
                }
            }
            y += height + runSpacing_;
        }
        // The loop adds a gap after the last run as well, so it is taken off here: two runs of 32
        // with a gap of 8 give 72.
        return runs.isEmpty() ? 0 : y - runSpacing_ - rect.y();
    }

    // Holds every item, hidden ones included, in the order they were added, which is the order on
    // screen.
    QList<QLayoutItem *> items_;
    int spacing_;
    int runSpacing_;
    bool end_ = false;
};

namespace {

// The two reporting periods as the controller's data spells them; they are also the ids of the
// period selector's options.
const QString kMonthPeriod = QStringLiteral("month");
const QString kAllPeriod = QStringLiteral("all");

// A field of a service record as text; a missing one reads like a null.
// The first day of a "yyyy-MM" month; none when it does not parse.
std::optional<QDate> firstDayOf(const QString &month)
{
    const QDate day = QDate::fromString(month + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return std::nullopt;
    return day;
}

// Null when there is no performance answer yet or it is not a JSON object, so callers must test
// it. The pointer owns nothing.
const boost::json::object *performanceObject(const JournalData &data)
{
    const JsonDocument &performance = data.performance();
    return performance && performance->is_object() ? &performance->get_object() : nullptr;
}

QStringList performanceCurrencies(const JournalData &data)
{
    const boost::json::object *performance = performanceObject(data);
    // The qualified name is needed: an unqualified call would find this function itself, which
    // hides the outer one of the same name.
    return performance ? ambrel::performanceCurrencies(*performance) : QStringList();
}

// The scope's currency, else the one the performance answer was filtered by.
QString shownCurrency(const JournalData &data)
{
    if (data.currency()) return *data.currency();
    const boost::json::object *performance = performanceObject(data);
    return performance ? filteredCurrency(*performance).value_or(QString()) : QString();
}

QPushButton *calendarButton(QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(materialIcon(QStringLiteral("calendar_today"), PaletteRole::accent));
    button->setIconSize(QSize(16, 16));
    setButtonVariant(button, ButtonVariant::outlined);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The selectors start out empty and are filled by the first refreshView(), so every control has to
// exist before it runs. The same holds for the width watch and fitAlignment().
PdfScopeBar::PdfScopeBar(JournalController &controller, ScopeGuard guard, bool showPeriod,
                         std::optional<JournalCurrencyChoice> journalCurrency, QWidget *parent)
    : QWidget(parent), controller_(&controller), guard_(std::move(guard)), showPeriod_(showPeriod),
      journalCurrency_(std::move(journalCurrency))
{
    layout_ = new ScopeBarRow(this, 12, 8);
    // Gets the journal data itself, so refreshView() leaves this control alone.
    modeSwitch_ = new PdfModeSwitch(
        controller.journalData(), true,
        [this](QString environment) { startDetached(chooseEnvironment(environment)); }, this);
    modeSwitch_->setObjectName(QStringLiteral("scope-environment"));
    account_ = new PdfSelect(
        QStringLiteral("Account"), QString(), 215, {},
        [this](QString id) { startDetached(chooseScope(id, std::nullopt, std::nullopt)); }, this);
    account_->setObjectName(QStringLiteral("scope-account"));
    currency_ = new PdfSelect(
        QStringLiteral("Currency"), QString(), 96, {},
        [this](QString currency) { startDetached(chooseCurrency(currency)); }, this);
    currency_->setObjectName(QStringLiteral("scope-currency"));
    journalCurrencySelect_ = new PdfSelect(
        QStringLiteral("Journal currency"), QString(), 132, {},
        [this](QString currency) {
            // A filter of the journal list alone: no guard, no reload.
            const auto onChanged = journalCurrency_ ? journalCurrency_->onChanged : nullptr;
            // Called through the local copy because the handler may call setJournalCurrency(),
            // which replaces journalCurrency_ and the function stored in it.
            if (onChanged) onChanged(currency);
        },
        this);
    journalCurrencySelect_->setObjectName(QStringLiteral("journal-currency-filter"));
    journalMonth_ = calendarButton(this, QStringLiteral("journal-month-filter"));
    connect(journalMonth_, &QPushButton::clicked, this, [this] { startDetached(pickJournalMonth()); });
    period_ = new PdfSelect(
        QStringLiteral("Reporting period"), QString(), 152,
        {{kAllPeriod, QStringLiteral("All time")}, {kMonthPeriod, QStringLiteral("Selected month")}},
        [this](QString period) {
            // The current account goes along with the new period.
            if (controller_)
                startDetached(chooseScope(controller_->journalData().accountId(), period, std::nullopt));
        },
        this);
    period_->setObjectName(QStringLiteral("scope-period"));
    reportingMonth_ = calendarButton(this, QStringLiteral("scope-month"));
    connect(reportingMonth_, &QPushButton::clicked, this, [this] { startDetached(pickReportingDate()); });

    // The order of this list is the order on screen.
    for (QWidget *control :
         std::initializer_list<QWidget *>{modeSwitch_, account_, currency_, journalCurrencySelect_,
                                          journalMonth_, period_, reportingMonth_}) {
        layout_->addWidget(control);
    }
    watch_ = new WindowWidthWatch(this, [this] { fitAlignment(); });
    connect(&controller.journalData(), &JournalData::changed, this, &PdfScopeBar::refreshView);
    refreshView();
    fitAlignment();
}

PdfScopeBar::~PdfScopeBar() = default;

void PdfScopeBar::setShowPeriod(bool showPeriod)
{
    showPeriod_ = showPeriod;
    refreshView();
}

// Whether a choice is present decides which set of controls the bar shows, not just the contents
// of one selector.
void PdfScopeBar::setJournalCurrency(std::optional<JournalCurrencyChoice> journalCurrency)
{
    journalCurrency_ = std::move(journalCurrency);
    refreshView();
}

// Two layouts share the bar. With a journal currency it shows that filter and the month button;
// without one it shows the performance currency, the period selector and, for a single month, the
// date button. showPeriod_ can hide the period controls in either.
void PdfScopeBar::refreshView()
{
    if (!controller_) return;
    const JournalController &controller = *controller_;
    const QString &environment = controller.journalData().environment();

    SelectOptions accounts{{QString(), QStringLiteral("All ") + environment + QStringLiteral(" accounts")}};
    const RecordList list = controller.journalData().accounts();
    for (const boost::json::object *account : list) {
        // Accounts of the other environments are left out, so the list changes along with the
        // environment.
        if (!textIs(*account, "environment", environment)) continue;
        accounts.emplace_back(plainText(valueOrNull(*account, "id")),
                              plainText(valueOrNull(*account, "name")));
    }
    account_->setOptions(std::move(accounts));
    // No account maps to the empty id, which is the id of the "All" entry.
    account_->setValue(controller.journalData().accountId().value_or(QString()));

    const QStringList currencies = performanceCurrencies(controller.journalData());
    currency_->setVisible(!journalCurrency_ && !currencies.isEmpty());
    // Asks whether the control would show once the bar does. isVisible() would be false here while
    // the constructor runs, and the options would stay unfilled.
    if (currency_->isVisibleTo(this)) {
        SelectOptions options;
        for (const QString &currency : currencies)
            options.emplace_back(currency, currency);
        currency_->setOptions(std::move(options));
        currency_->setValue(shownCurrency(controller.journalData()));
    }

    journalCurrencySelect_->setVisible(journalCurrency_.has_value());
    if (journalCurrency_) {
        SelectOptions options{{QString(), QStringLiteral("All currencies")}};
        for (const QString &currency : journalCurrency_->currencies)
            options.emplace_back(currency, currency);
        journalCurrencySelect_->setOptions(std::move(options));
        journalCurrencySelect_->setValue(journalCurrency_->value);
    }

    const bool monthPeriod = controller.journalData().reportingPeriod() == kMonthPeriod;
    journalMonth_->setVisible(showPeriod_ && journalCurrency_);
    journalMonth_->setText(journalMonthLabel());
    period_->setVisible(showPeriod_ && !journalCurrency_);
    period_->setValue(controller.journalData().reportingPeriod());
    reportingMonth_->setVisible(showPeriod_ && !journalCurrency_ && monthPeriod);
    reportingMonth_->setText(controller.journalData().reportingMonth());
}

void PdfScopeBar::fitAlignment()
{
    // From 600 up the runs align to the end, below it to the start. The bar's own width stands in
    // while the watch has no window width.
    layout_->setAlignEnd(watch_->windowWidth().value_or(width()) >= 600);
}

// Expects a live controller, which refreshView() has tested. The fixed locale gives "Mar 2024"
// whatever the system language; a month that does not parse falls back to the current one.
QString PdfScopeBar::journalMonthLabel() const
{
    if (controller_->journalData().reportingPeriod() == kAllPeriod) return QStringLiteral("All time");
    const QDate day = firstDayOf(controller_->journalData().reportingMonth()).value_or(QDate::currentDate());
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("MMM yyyy"));
}

// True only if the guard agrees and both the bar and the controller are still there afterwards.
QCoro::Task<bool> PdfScopeBar::mayChange()
{
    const QPointer<PdfScopeBar> self(this);
    // A copy in this frame: the bar, and its guard with it, may go while the guard runs.
    const ScopeGuard guard = guard_;
    bool allowed = true;
    if (guard) allowed = co_await guard();
    // `self` has to be tested before controller_, which is a member of the bar and gone with it.
    co_return allowed &&self &&controller_;
}

// Runs detached and outlives the callback that starts it, so the argument is taken by value into
// the frame. The other choose methods follow the same steps.
QCoro::Task<> PdfScopeBar::chooseEnvironment(QString environment)
{
    const QPointer<PdfScopeBar> self(this);
    const bool allowed = co_await mayChange();
    // `self` is tested once more here because the next line reads a member.
    if (!allowed || !self) co_return;
    co_await controller_->selectEnvironment(environment);
}

QCoro::Task<> PdfScopeBar::chooseScope(std::optional<QString> accountId,
                                       std::optional<QString> reportingPeriod,
                                       std::optional<QString> reportingMonth)
{
    const QPointer<PdfScopeBar> self(this);
    const bool allowed = co_await mayChange();
    if (!allowed || !self) co_return;
    co_await controller_->selectScope(accountId, reportingPeriod, reportingMonth);
}

QCoro::Task<> PdfScopeBar::chooseCurrency(QString currency)
{
    const QPointer<PdfScopeBar> self(this);
    const bool allowed = co_await mayChange();
    if (!allowed || !self) co_return;
    co_await controller_->selectCurrency(currency);
}

// The picker comes first and the guard later, inside chooseScope(), so a cancelled picker never
// bothers the guard.
QCoro::Task<> PdfScopeBar::pickJournalMonth()
{
    if (!controller_) co_return;
    const QPointer<PdfScopeBar> self(this);
    std::optional<QString> selected;
    if (controller_->journalData().reportingPeriod() == kMonthPeriod)
        selected = controller_->journalData().reportingMonth();
    // Even under "All time" the picker opens on the year of the stored month; it just has no month
    // marked.
    const QDate initial =
        firstDayOf(controller_->journalData().reportingMonth()).value_or(QDate::currentDate());
    const std::optional<QString> chosen = co_await JournalMonthPicker::choose(this, selected, initial);
    if (!self || !chosen || !controller_) co_return;
    // Read after the wait, so the id is the one in effect when the month is applied.
    const std::optional<QString> accountId = controller_->journalData().accountId();
    // No choice has already returned above; an empty text here means "All time".
    if (chosen->isEmpty()) {
        co_await chooseScope(accountId, kAllPeriod, std::nullopt);
    } else {
        co_await chooseScope(accountId, kMonthPeriod, *chosen);
    }
}

QCoro::Task<> PdfScopeBar::pickReportingDate()
{
    if (!controller_) co_return;
    const QPointer<PdfScopeBar> self(this);
    const QDate first(1970, 1, 1);
    // A year and a day ahead of now.
    const QDate last = QDateTime::currentDateTime().addSecs(31'622'400).date();
    const QDate initial =
        firstDayOf(controller_->journalData().reportingMonth()).value_or(QDate::currentDate());
    const std::optional<QDate> picked = co_await pickDate(this, initial, first, last);
    if (!self || !picked || !controller_) co_return;
    const std::optional<QString> accountId = controller_->journalData().accountId();
    // Only the month counts: picking 2024-03-17 sends "2024-03".
    const QString month = picked->toString(QStringLiteral("yyyy-MM"));
    co_await chooseScope(accountId, kMonthPeriod, month);
}

namespace {

// The pages' scope bars: the shell's own.
class ShellScopeBars final : public JournalScopeBars {
public:
    // Made without a parent, so the caller has to place it in a widget or delete it. The choice
    // puts the bar in its journal layout.
    QWidget *make(JournalController &controller, ScopeGuard guard, JournalCurrencyChoice choice) override
    {
        return new PdfScopeBar(controller, std::move(guard), true, std::move(choice));
    }

    void setCurrency(QWidget *bar, JournalCurrencyChoice choice) override
    {
        // A null pointer or a widget of another class gives null from the cast and is ignored.
        if (auto *scopeBar = qobject_cast<PdfScopeBar *>(bar))
            scopeBar->setJournalCurrency(std::move(choice));
    }
};

// Registered as the library loads, so a page shows the shell's scope bar inside a workspace or not.
ShellScopeBars shellScopeBars;
// The comma expression makes the call part of the constant's initialisation. It has to stay below
// shellScopeBars, since objects in one source file are initialised from top to bottom.
const bool kScopeBarsRegistered = (registerJournalScopeBars(&shellScopeBars), true);

} // namespace

} // namespace ambrel
