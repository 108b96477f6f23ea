/*
 * Runs a page showing a month of results, the trades of one selected day and the notes kept for
 * that day. Operations change state_ and then call rebuild(), which hands the state to the grid,
 * the day panel and the reflection. Those parts answer with signals that start coroutines, so by
 * the time a reply arrives the widget may be gone or a newer request may have taken over; a
 * QPointer and state_.generation detect the two cases. Unsaved text is found by comparing the
 * reflection's fingerprint with the one stored at the last load, clear or save.
 */
#include "journal/session_calendar.h"

#include "core/api.h"
#include "core/calendar_requests.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "core/workspace_records.h"
#include "journal/calendar_parts.h"
#include "journal/trade_views.h"
#include "ui/dialogs.h"
#include "ui/glass.h"
#include "ui/navigation_scope.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>

namespace ambrel {

using namespace calendar_parts;

namespace {

constexpr int kWideAbove = 900;
const QString kTimezone = QStringLiteral("UTC-05:00");
// The text doubles as a marker: edited() recognises this notice by comparing with it and leaves
// other notices standing.
const QString kNotesSaved = QStringLiteral("Session notes saved.");

} // namespace

PdfCalendar::PdfCalendar(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("sessionCalendar"));
    // The reporting month is text such as 2024-05, so adding -01 gives a date Qt can parse. If
    // parsing fails, today is used, which can leave state_.month in the middle of a month.
    const QDate reported = QDate::fromString(
        controller.journalData().reportingMonth() + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    state_.month = reported.isValid() ? reported : QDate::currentDate();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("calendarProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    outer->addWidget(progress_);
    panels_ = new QBoxLayout(QBoxLayout::TopToBottom);
    panels_->setSpacing(16);
    outer->addLayout(panels_);
    outer->addStretch();
    grid_ = new CalendarMonthGrid;
    monthPanel_ = new Glass(grid_);
    reflection_ = new CalendarReflection;
    day_ = new CalendarDayPanel(controller_.journalData(), reflection_);
    dayPanel_ = new Glass(day_);
    connect(grid_, &CalendarMonthGrid::shiftRequested, this,
            [this](int months) { startDetached(shift(months)); });
    connect(grid_, &CalendarMonthGrid::daySelected, this,
            [this](const QString &date) { startDetached(select(date)); });
    connect(day_, &CalendarDayPanel::tradeChosen, this,
            [this](const boost::json::object &trade) { startDetached(openTrade(trade)); });
    connect(reflection_, &CalendarReflection::edited, this, &PdfCalendar::edited);
    connect(reflection_, &CalendarReflection::saveRequested, this, [this] { startDetached(save()); });
    // The untouched inputs count as clean. This has to be set before the first rebuild(), which
    // asks dirty().
    state_.savedFingerprint = fingerprint();
    // wide_ is still empty here, so this first call places the panels whatever the width; until
    // then they are in no layout.
    arrange();

    connect(&controller_.journalData(), &JournalData::changed, this, &PdfCalendar::onControllerChanged);
    connect(&controller_.documents(), &WorkspaceDocuments::changed, this, &PdfCalendar::onControllerChanged);
    rebuild();
    startDetached(load());
}

// ---- state

bool PdfCalendar::dirty() const
{
    return fingerprint() != state_.savedFingerprint;
}

QString PdfCalendar::fingerprint() const
{
    return reflection_->fingerprint();
}

// A currency found in the loaded month wins over the one set in the journal, and USD is used when
// neither exists. keyName() and save() both take this result, so a note's key and its currency
// field agree.
QString PdfCalendar::currency() const
{
    if (std::optional<QString> filtered = monthCurrency(state_.performance)) return *filtered;
    return controller_.journalData().currency().value_or(QStringLiteral("USD"));
}

// With 2024-05-03, an environment named demo, no account and USD, the key is
// 2024-05-03_demo_all_USD. Notes are looked up by this exact text, so another format would miss
// those already saved.
QString PdfCalendar::keyName() const
{
    return state_.selectedDate.value_or(QString()) + QLatin1Char('_') +
           controller_.journalData().environment() + QLatin1Char('_') +
           controller_.journalData().accountId().value_or(QStringLiteral("all")) + QLatin1Char('_') +
           currency();
}

// Uses the journal's own currency and not currency(), which also depends on the loaded month;
// otherwise a finished load could itself look like a change of scope and start another.
QString PdfCalendar::scopeText() const
{
    const QString null = QStringLiteral("null");
    return controller_.journalData().environment() + QLatin1Char('/') +
           controller_.journalData().accountId().value_or(null) + QLatin1Char('/') +
           controller_.journalData().currency().value_or(null);
}

bool PdfCalendar::workspaceReady() const
{
    return controller_.documents().loaded();
}

// A day's reflection may be read or written only for the scope the shown month was loaded in.
bool PdfCalendar::daySelectable() const
{
    return state_.selectedDate && state_.loadedScopeKey == state_.scopeKey;
}

// ---- operations

QCoro::Task<bool> PdfCalendar::mayLeave()
{
    // While a save is waiting, leaving is refused without a question, so select() and shift()
    // cannot swap the day or month under it.
    if (state_.saving) co_return false;
    co_return co_await confirmDiscard(this, dirty());
}

void PdfCalendar::onControllerChanged()
{
    if (state_.scopeKey && *state_.scopeKey != scopeText()) {
        startDetached(load());
        return;
    }
    rebuild();
}

// Needs a non-null exception, because rethrowing it is how its type is found. An ApiFailure shows
// its own message, anything else the general one.
void PdfCalendar::failed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiFailure &apiFailure) {
        state_.error = apiFailure.message;
    } catch (...) {
        state_.error = kGenericFailure;
    }
}

QCoro::Task<> PdfCalendar::load()
{
    const QPointer<PdfCalendar> self(this);
    // Compared again after each wait below: if a newer load() or select() has raised the number,
    // this run stops and leaves the state to the newer one.
    const int generation = ++state_.generation;
    // Set before the first wait, so a changed signal arriving meanwhile is compared with the scope
    // being loaded and does not start the same load again.
    state_.scopeKey = scopeText();
    state_.loading = true;
    state_.error.reset();
    rebuild();

    CalendarMonth month{controller_.journalData().environment(),
                        state_.month.toString(QStringLiteral("yyyy-MM")),
                        controller_.journalData().accountId(), controller_.journalData().currency()};
    std::exception_ptr failure;
    bool loaded = false;
    try {
        // A month seen before and unchanged since comes back as a 304 with the answer held for it.
        JsonDocument answer = co_await calendarMonthPerformance(controller_, std::move(month));
        if (!self || generation != state_.generation) co_return;
        state_.performance = std::move(answer);
        state_.loadedScopeKey = state_.scopeKey;
        const auto days = calendarDays(state_.performance);
        // The first day with a closed trade is selected, else the first day listed, else none.
        // With closed counts of 0, 0 and 2 the third day is chosen.
        state_.selectedDate.reset();
        for (const auto *day : days) {
            if (dayClosedCount(*day) > 0) {
                state_.selectedDate = textUnder(*day, "date");
                break;
            }
        }
        if (!state_.selectedDate && !days.empty()) state_.selectedDate = textUnder(*days.front(), "date");
        loaded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the failure is looked at, so an outdated request does not put its error on
    // the page.
    if (!self || generation != state_.generation) co_return;
    if (loaded) {
        co_await loadNote(generation);
        if (!self || generation != state_.generation) co_return;
    } else {
        failed(failure);
        // The shown day belongs to an earlier scope: nothing of it may be written under this one.
        if (state_.loadedScopeKey != state_.scopeKey) {
            state_.selectedDate.reset();
            state_.record.reset();
            clearInputs();
        }
    }
    state_.loading = false;
    rebuild();
}

void PdfCalendar::clearInputs()
{
    reflection_->clear();
    state_.savedFingerprint = fingerprint();
}

// The inputs as the loaded record has them, counted as clean.
void PdfCalendar::applyRecord()
{
    const SessionNote note = state_.record ? sessionNoteOf(*state_.record) : SessionNote();
    reflection_->setTexts(note.notes, note.tags.join(QStringLiteral(", ")));
    state_.savedFingerprint = fingerprint();
}

// Works under the caller's generation instead of raising it, so load() and select() can tell
// afterwards whether they are still current. The old record and text go first, so a day whose note
// is absent or fails to load shows empty inputs, not those of another day.
QCoro::Task<> PdfCalendar::loadNote(int generation)
{
    const QPointer<PdfCalendar> self(this);
    state_.record.reset();
    clearInputs();
    state_.notice.reset();
    if (!daySelectable() || !workspaceReady()) co_return;
    try {
        const JsonDocument answer = co_await sessionNoteDocuments(controller_, keyName());
        if (!self || generation != state_.generation) co_return;
        const auto found = records(answer ? *answer : boost::json::value());
        if (!found.empty()) state_.record = found.front();
        applyRecord();
    } catch (...) {
        if (self && generation == state_.generation) failed(std::current_exception());
    }
}

QCoro::Task<> PdfCalendar::select(QString date)
{
    const QPointer<PdfCalendar> self(this);
    const bool mayGo = co_await mayLeave();
    if (!mayGo || !self) co_return;
    state_.selectedDate = std::move(date);
    state_.loading = true;
    rebuild();
    // Makes an earlier load() or select() that is still waiting give up without resetting loading,
    // which this run then does itself.
    const int generation = ++state_.generation;
    co_await loadNote(generation);
    if (!self || generation != state_.generation) co_return;
    state_.loading = false;
    rebuild();
}

QCoro::Task<> PdfCalendar::shift(int months)
{
    const QPointer<PdfCalendar> self(this);
    const bool mayGo = co_await mayLeave();
    if (!mayGo || !self) co_return;
    // Counting from the first avoids Qt's cut to the month's length: 31 January plus one month
    // would be the last day of February, while 1 January gives 1 February.
    const QDate first(state_.month.year(), state_.month.month(), 1);
    state_.month = first.addMonths(months);
    co_await load();
}

QCoro::Task<> PdfCalendar::save()
{
    const QPointer<PdfCalendar> self(this);
    // Blocks mayLeave() and the reflection's idle state until it is reset, which therefore happens
    // after success and failure alike.
    state_.saving = true;
    rebuild();
    QStringList tags;
    for (const QString &tag : reflection_->tagsInput()->text().split(QLatin1Char(',')))
        if (!tag.trimmed().isEmpty()) tags.append(tag.trimmed());
    boost::json::array tagList;
    for (const QString &tag : tags)
        tagList.emplace_back(tag.toStdString());
    const std::optional<QString> &account = controller_.journalData().accountId();
    const boost::json::object document{
        {"date", state_.selectedDate.value_or(QString()).toStdString()},
        {"environment", controller_.journalData().environment().toStdString()},
        {"account_id", account ? boost::json::value(account->toStdString()) : boost::json::value(nullptr)},
        {"currency", currency().toStdString()},
        {"timezone", kTimezone.toStdString()},
        {"notes", reflection_->notesInput()->toPlainText().toStdString()},
        {"tags", std::move(tagList)}};
    const std::optional<std::int64_t> revision =
        state_.record ? documentRevision(*state_.record) : std::nullopt;
    // Taken before the wait and stored only on success, so text changed while the request runs
    // still counts as unsaved.
    const QString savedFingerprint = fingerprint();
    try {
        const QString kind = QStringLiteral("session");
        const JsonDocument stored = co_await controller_.saveDocument(kind, keyName(), document, revision);
        if (!self) co_return;
        state_.record = stored->as_object();
        state_.savedFingerprint = savedFingerprint;
        state_.notice = kNotesSaved;
        state_.error.reset();
    } catch (...) {
        if (!self) co_return;
        failed(std::current_exception());
    }
    state_.saving = false;
    rebuild();
}

QCoro::Task<> PdfCalendar::openTrade(boost::json::object trade)
{
    const QPointer<PdfCalendar> self(this);
    const bool wasDirty = dirty();
    const bool mayGo = co_await mayLeave();
    if (!mayGo || !self) co_return;
    // The user chose to discard: the shell's own check must find the page clean, not ask again.
    if (wasDirty) {
        applyRecord();
        rebuild();
    }
    co_await openTradeReview(this, controller_, std::move(trade), day_->dayTrades());
}

// ---- screen

void PdfCalendar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Moves the panels only when the width crosses the limit, where exactly 900 still means stacked.
// Both are taken out before being added again, so neither is listed twice. With stretch 7 to 4 and
// the 16 pixel gap, a width of 1100 gives about 690 and 394 if the panels' size limits allow it.
void PdfCalendar::arrange()
{
    const bool wide = width() > kWideAbove;
    if (wide_ == wide) return;
    wide_ = wide;
    panels_->removeWidget(monthPanel_);
    panels_->removeWidget(dayPanel_);
    panels_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    panels_->addWidget(monthPanel_, wide ? 7 : 0, wide ? Qt::AlignTop : Qt::Alignment());
    panels_->addWidget(dayPanel_, wide ? 4 : 0, wide ? Qt::AlignTop : Qt::Alignment());
}

// Once the notes differ from what was saved, "Session notes saved." no longer holds.
void PdfCalendar::edited()
{
    if (state_.notice == kNotesSaved && dirty()) state_.notice.reset();
    rebuild();
}

void PdfCalendar::rebuild()
{
    progress_->setVisible(state_.loading);
    grid_->refresh(state_.month, state_.performance, state_.selectedDate, state_.loading, currency());
    day_->refresh(state_.performance, state_.selectedDate, state_.loading, currency());
    const bool idle = !state_.loading && !state_.saving && workspaceReady();
    reflection_->refresh(idle, dirty(), state_.saving, daySelectable(), workspaceReady(), state_.notice,
                         state_.error);
}

} // namespace ambrel
