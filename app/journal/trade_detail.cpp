/*
 * Shows one trade for review and saves what the user writes about it. The constructor builds the
 * widgets once; after that, signals and finished tasks end in refreshView(), which reads the trade
 * through current(), rebuilds the trade's sections if its content changed, updates the review card
 * and lays the page out. Unsaved work is found by comparing fingerprint() with saved_, so code
 * that loads or stores values must move saved_ along. saving_ blocks a second save or assignment
 * and also leaving. The coroutines hold a QPointer to the page and test it after a wait, because
 * the page may be deleted meanwhile.
 */
#include "journal/trade_detail.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/review_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/journal_format.h"
#include "journal/trade_detail_parts.h"
#include "journal/trade_fills.h"
#include "journal/trade_snapshot_panel.h"
#include "journal/trade_views.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/kept_scroll.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ambrel {

using namespace trade_detail_parts;

namespace {

// Least content width for evidence beside the card. arrange() compares it after taking off the
// column's side margins of 24 each, so a column 1048 wide qualifies and one of 1047 is stacked.
constexpr int kWideWidth = 1000;
// Above this text scale the two are stacked whatever the width; a scale of exactly 1.3 still
// counts as wide.
constexpr double kWideTextScale = 1.3;

// ---- the review card

const QString kSavedText = QStringLiteral("Review saved. Writing stays on this device.");

} // namespace

// config.controller must be set, since it is dereferenced here. config_ is declared before
// controller_, so it is already filled when the reference is taken from it. A later update()
// replaces config_ but leaves this reference bound as it is.
TradeDetailState::TradeDetailState(TradeDetail config, TradeDetailTiming timing, QWidget *parent)
    : QWidget(parent), config_(std::move(config)), timing_(timing), controller_(*config_.controller)
{
    setObjectName(QStringLiteral("tradeDetail"));
    deviceNote_ = new TradeDeviceNote(this);
    buildPage();
    // Needs the form and checklist that buildPage() has just made, and runs before their signals
    // are connected, so the first filling cannot reach changed().
    resetForm(config_.trade);
    connect(form_, &TradeReviewForm::edited, this, &TradeDetailState::changed);
    connect(form_, &TradeReviewForm::dictationChanged, this, &TradeDetailState::refreshView);
    // Sets the message directly instead of going through changed(), which would clear it.
    connect(form_, &TradeReviewForm::dictated, this, [this](const QString &outcome) {
        message_ = outcome;
        messageIsError_ = false;
        refreshView();
    });
    // Answers go straight to refreshView(), so unlike an edit in the form they leave a shown
    // message in place.
    connect(checklist_, &TradeChecklist::answersChanged, this, &TradeDetailState::refreshView);
    connect(checklist_, &TradeChecklist::playbookChosen, this,
            [this](const std::optional<QString> &key) { startDetached(assignPlaybook(key)); });
    connect(&controller_.session(), &ControllerSession::changed, this, &TradeDetailState::refreshView);
    connect(&controller_.journalData(), &JournalData::changed, this, &TradeDetailState::refreshView);
    connect(&controller_.documents(), &WorkspaceDocuments::changed, this, &TradeDetailState::refreshView);
    connect(&controller_, &JournalController::changed, this, [this] {
        // The session is checked first. If the page closes, its deletion is only scheduled, so the
        // refresh after it still runs on a live object.
        checkSession();
        refreshView();
    });
    refreshView();
    // Runs after the first refresh: the service's values show at once, and the device note's texts
    // replace them when its store has opened.
    startDetached(loadDeviceReview());
}

// The device note lets its store go as it ends, with the page's other children.
TradeDetailState::~TradeDetailState() = default;

// The same trade keeps the form as typed and only refreshes the view. Another trade resets the
// form without asking about unsaved edits, so mayLeave() has to be settled before a different
// trade is passed in.
void TradeDetailState::update(TradeDetail config)
{
    // Compared before config_ is replaced, as is the mode switch below, because both need the old
    // configuration. Two trades without an "id" both read as null and count as the same trade.
    const bool sameTrade = valueOrNull(config.trade, "id") == valueOrNull(config_.trade, "id");
    if (config.modeSwitch != config_.modeSwitch && config_.modeSwitch) retireWidget(config_.modeSwitch);
    config_ = std::move(config);
    if (sameTrade) {
        refreshView();
        return;
    }
    message_.reset();
    messageIsError_ = false;
    // The shell's queue holds the trade as the journal answer had it when the queue was made; the
    // refreshed copy carries what has been saved since.
    resetForm(current());
    // Shows the new trade with the service's texts first; the load started next then looks for
    // that trade's device note.
    refreshView();
    startDetached(loadDeviceReview());
}

// Returns a copy, so callers that keep references into the trade or its review must hold the
// result in a local for as long as they use them.
boost::json::object TradeDetailState::current() const
{
    const RecordDocument &journal = controller_.journalData().journal();
    const boost::json::value &id = valueOrNull(config_.trade, "id");
    if (!journal) return config_.trade;
    // The journal's address is only compared, not followed. The id is serialised with its JSON
    // type, so the number 7 gives 7 while the string gives "7" with its quotes, and the two stay
    // apart.
    const std::pair<const void *, QString> key{journal.get(),
                                               QString::fromStdString(boost::json::serialize(id))};
    // Looked up once per journal answer and trade, so a rebuild never walks the whole journal.
    if (currentKey_ != key) {
        currentKey_ = key;
        // Cleared before the search, so a trade that is not in this journal is remembered as a
        // miss: later calls return config_.trade without searching until the key changes.
        currentCopy_.reset();
        for (const TradeRecord *trade : payloadTrades(*journal)) {
            if (valueOrNull(*trade, "id") == id) {
                currentCopy_ = toJsonObject(*trade);
                break;
            }
        }
    }
    return currentCopy_ ? *currentCopy_ : config_.trade;
}

// ---- page

void TradeDetailState::buildPage()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tradeDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    column_ = new QWidget;
    // The column can change width while the page does not, for instance when the vertical scroll
    // bar appears, so its own resizes are watched too.
    column_->installEventFilter(this);
    auto *layout = new QVBoxLayout(column_);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(kGap);
    layout->addWidget(buildHeader());

    fills_ = new TradeFills;
    layout->addWidget(fills_);

    auto *lower = new QWidget;
    sideBySide_ = new QBoxLayout(QBoxLayout::TopToBottom, lower);
    sideBySide_->setContentsMargins(0, 0, 0, 0);
    sideBySide_->setSpacing(kGap);
    // The card's stretch of 4 pairs with the evidence panel's 6: side by side, they share the
    // width at about 60 to 40.
    sideBySide_->addWidget(buildReviewCard(), 4, Qt::AlignTop);
    layout->addWidget(lower);
    // The spare height of a tall window goes below the page, not into the header's labels.
    layout->addStretch(1);
    // Attached last, since this can resize the column and so call arrange(), which uses the
    // header, the fills and the lower row.
    scroll->setWidget(column_);
}

QWidget *TradeDetailState::buildHeader()
{
    auto *header = new QWidget;
    headerRow_ = new QBoxLayout(QBoxLayout::LeftToRight, header);
    headerRow_->setContentsMargins(0, 0, 0, 0);
    headerRow_->setSpacing(kGap);

    headerLeft_ = new QWidget;
    auto *left = new QVBoxLayout(headerLeft_);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(4);
    auto *back =
        new QPushButton(materialIcon(QStringLiteral("arrow_back")), QStringLiteral("Back to journal"));
    back->setObjectName(QStringLiteral("reviewBack"));
    setButtonVariant(back, ButtonVariant::text);
    // The explicit this-> is needed because the local button named back hides the method.
    connect(back, &QPushButton::clicked, this, [this] { startDetached(this->back()); });
    left->addWidget(back, 0, Qt::AlignLeft);
    identity_ = new QVBoxLayout;
    identity_->setSpacing(4);
    left->addLayout(identity_);

    headerRight_ = new QWidget;
    auto *right = new QHBoxLayout(headerRight_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    if (config_.modeSwitch) right->addWidget(config_.modeSwitch);
    previous_ = new QPushButton(materialIcon(QStringLiteral("chevron_left")), QStringLiteral("Previous"));
    next_ = new QPushButton(QStringLiteral("Next"));
    next_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    // Mirrors the button so that its chevron stands after the text, pointing onwards.
    next_->setLayoutDirection(Qt::RightToLeft);
    for (QPushButton *button : {previous_, next_})
        setButtonVariant(button, ButtonVariant::outlined);
    // The callbacks are copied first: stepping or closing may replace or delete this review.
    connect(previous_, &QPushButton::clicked, this, [this] {
        if (const auto onStep = config_.onStep) onStep(-1);
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        if (const auto onStep = config_.onStep) onStep(1);
    });
    right->addWidget(previous_);
    right->addWidget(next_);
    saveButton_ = new QPushButton(QStringLiteral("Save review"));
    saveButton_->setObjectName(QStringLiteral("saveReview"));
    setButtonVariant(saveButton_, ButtonVariant::filled);
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    right->addWidget(saveButton_);
    // Stepping exists only in the embedded review; a page of its own has no queue buttons. A
    // hidden save button is backed by the read-only test in save().
    previous_->setVisible(config_.embedded);
    next_->setVisible(config_.embedded);
    saveButton_->setVisible(!config_.readOnly);

    headerRow_->addWidget(headerLeft_);
    headerRow_->addStretch();
    headerRow_->addWidget(headerRight_, 0, Qt::AlignTop);
    return header;
}

// The order matters: refreshTrade() may create a new evidence panel and clear wide_, and arrange()
// at the end then gives that panel its direction and stretch. Safe to call often, since the costly
// parts compare before they rebuild.
void TradeDetailState::refreshView()
{
    refreshTrade();
    previous_->setEnabled(config_.hasPrevious && !saving_);
    next_->setEnabled(config_.hasNext && !saving_);
    saveButton_->setEnabled(!saving_);
    saveButton_->setText(saving_ ? QStringLiteral("Saving…") : QStringLiteral("Save review"));
    refreshCard();
    arrange();
}

// The trade's own sections, built again only when the trade or the journal answer holding it changes.
void TradeDetailState::refreshTrade()
{
    const boost::json::object trade = current();
    const std::pair<const void *, QString> shown{controller_.journalData().journal().get(),
                                                 QString::fromStdString(boost::json::serialize(trade))};
    // Compares the trade's whole serialised content, so a changed review or figure rebuilds the
    // sections, while a new journal answer with an identical trade leaves the widgets alone.
    if (tradeShown_ && tradeShown_->second == shown.second) return;
    tradeShown_ = shown;

    retireLayoutItems(identity_);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *symbol = new StyledText(textUnder(trade, "symbol"), TextRole::headlineMedium);
    symbol->setObjectName(QStringLiteral("reviewSymbol"));
    titleRow->addWidget(symbol);
    titleRow->addWidget(new SideBadge(textUnder(trade, "direction")), 0, Qt::AlignVCenter);
    titleRow->addStretch();
    identity_->addLayout(titleRow);
    identity_->addWidget(new TradeSourceLabel(controller_.journalData(), trade, 2));
    identity_->addWidget(mutedLine((isLiveTrade(trade) ? QStringLiteral("Live") : QStringLiteral("Paper")) +
                                       QStringLiteral(" / ") + tradeDate(valueOrNull(trade, "closed_at")) +
                                       QStringLiteral(" / UTC−05:00"),
                                   TextRole::bodyMedium));

    fills_->setTrade(trade);

    // Evidence, afresh for each trade
    const QString evidenceKey = QStringLiteral("evidence-") + textUnder(trade, "id");
    // Keyed by the trade's id and not by its content, so a save or refresh of the same trade keeps
    // the panel with whatever it has loaded. For id 42 the key is "evidence-42", which is also the
    // object name.
    if (!evidence_ || evidenceKey_ != evidenceKey) {
        retireWidget(evidence_);
        evidenceKey_ = evidenceKey;
        // Made under the page, so that it finds the workspace's notes store from the start.
        evidence_ =
            new TradeSnapshotPanel(controller_.journalData(), controller_.session(), controller_.requests(),
                                   controller_.api(), trade, config_.readOnly, std::nullopt, nullptr, false,
                                   TradeSnapshotTiming(), sideBySide_->parentWidget());
        evidence_->setObjectName(evidenceKey);
        sideBySide_->insertWidget(0, evidence_, 6, Qt::AlignTop);
    }
    // Lays the new cards and panel out again.
    wide_.reset();
}

bool TradeDetailState::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event is still passed on, so the column handles its resize as usual.
    if (watched == column_ && event->type() == QEvent::Resize) arrange();
    return QWidget::eventFilter(watched, event);
}

void TradeDetailState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TradeDetailState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Another font changes the header's size hints and perhaps the text scale, so both layout
    // choices are made again without a resize.
    if (event->type() == QEvent::FontChange) arrange();
}

// Cards per row, the header's wrap and evidence beside or above the card follow the available width.
void TradeDetailState::arrange()
{
    const QMargins margins = column_->layout()->contentsMargins();
    const int width = column_->width() - margins.left() - margins.right();
    fills_->arrange(width);
    const bool wide = width >= kWideWidth && textScaleFactor() <= kWideTextScale;
    // An empty wide_ differs from both true and false, so the first pass, and the one after a
    // rebuild, always sets the direction.
    if (wide_ != wide) {
        wide_ = wide;
        sideBySide_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // Stacked, the stretch would act on height instead of width, so the panel gets 0 there and
        // no extra share of the height.
        if (evidence_) sideBySide_->setStretchFactor(evidence_, wide ? 6 : 0);
    }
    // The header wraps when both halves at their preferred widths, plus the gap, exceed the
    // content width. With halves of 300 and 400, it wraps once the width falls below 700 plus
    // kGap.
    const int needed = headerLeft_->sizeHint().width() + headerRight_->sizeHint().width() + kGap;
    const bool wrapped = needed > width;
    headerRow_->setDirection(wrapped ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    headerRow_->setAlignment(headerRight_, wrapped ? Qt::AlignLeft : Qt::AlignTop);
}

// Signing out closes a page of its own; closePage() does nothing for the embedded review.
void TradeDetailState::checkSession()
{
    if (controller_.session().isSignedIn()) return;
    closePage();
}

// Closes the full page and every dialog above it; the embedded review is closed by the shell.
void TradeDetailState::closePage()
{
    if (config_.embedded) return;
    // Dialogs are windows of their own, so they are found among the top-level widgets and matched
    // by the window of their parent. Dialogs that belong to other windows stay open.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(top);
        if (dialog && dialog->isVisible() && dialog->parentWidget() &&
            dialog->parentWidget()->window() == window())
            dialog->reject();
    }
    // The page is the nearest ancestor with this object name; without such an ancestor nothing is
    // deleted. deleteLater() lets the calling signal handler or coroutine finish first.
    QWidget *page = parentWidget();
    while (page && page->objectName() != QLatin1String("tradeDetailPage"))
        page = page->parentWidget();
    if (page) page->deleteLater();
}

QCoro::Task<> TradeDetailState::back()
{
    const QPointer<TradeDetailState> self(this);
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    // The user has agreed to leave, so the present values become the baseline, and another
    // mayLeave() on the way out does not ask again.
    saved_ = fingerprint();
    if (config_.embedded) {
        // Copied before the call, because going back may replace the configuration or delete this
        // review while the callback runs.
        if (const auto onBack = config_.onBack) onBack();
        co_return;
    }
    closePage();
}

// ---- the review card: what saving and assigning a playbook write where

QString TradeDetailState::fingerprint() const
{
    // Serialised as an array so that the borders between fields count: "a" and "bc" give a
    // different text from "ab" and "c". The content is compared, so typing something and removing
    // it again leaves the review clean.
    const boost::json::array parts{utf8(form_->reasonField()->toPlainText()),
                                   utf8(form_->lessonsField()->toPlainText()), utf8(form_->tagsText()),
                                   checklist_->answers()};
    return QString::fromStdString(boost::json::serialize(parts));
}

bool TradeDetailState::dirty() const
{
    return !config_.readOnly && fingerprint() != saved_;
}

std::optional<boost::json::object> TradeDetailState::snapshot() const
{
    const boost::json::object trade = current();
    const boost::json::object *shot = playbookSnapshot(orEmpty(tradeReview(trade)));
    if (!shot) return std::nullopt;
    // Returned as a copy, because shot points into the local trade, which ends with this method.
    return *shot;
}

// From a trade's review, as the service holds it.
void TradeDetailState::resetForm(const boost::json::object &trade)
{
    const boost::json::object &review = orEmpty(tradeReview(trade));
    form_->setTexts(textUnder(review, "entry_reason"), textUnder(review, "lessons"));
    form_->setTags(reviewTags(review).join(QStringLiteral(", ")));
    checklist_->setAnswers(orEmpty(checklistAnswers(review)));
    // Taken after texts, tags and answers are all set; any earlier and the freshly loaded form
    // would count as unsaved.
    saved_ = fingerprint();
    form_->growFields();
}

void TradeDetailState::restoreSaved()
{
    const boost::json::object trade = current();
    const boost::json::object &review = orEmpty(tradeReview(trade));
    const std::optional<boost::json::object> note = deviceNote_->noteOf(trade);
    // The note wins for the two texts, as it holds the user's writing, while the tags come from
    // the service's review. Answers are not touched here; assignPlaybook() reloads them when it
    // succeeds.
    const boost::json::object &texts = note ? *note : review;
    form_->restore(textUnder(texts, "entry_reason"), textUnder(texts, "lessons"),
                   reviewTags(review).join(QStringLiteral(", ")));
}

// An edit makes the last outcome stale, so a message such as "Review saved" goes as soon as the
// user types on.
void TradeDetailState::changed()
{
    message_.reset();
    messageIsError_ = false;
    refreshView();
}

// ---- the card

QWidget *TradeDetailState::buildReviewCard()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new StyledText(QStringLiteral("Your review"), TextRole::titleMedium));
    if (config_.readOnly) column->addWidget(new Notice(QStringLiteral("Read-only owner view.")));
    form_ = new TradeReviewForm(config_.readOnly, timing_.dictationFocus);
    column->addWidget(form_);

    checklist_ = new TradeChecklist;
    column->addWidget(new Glass(checklist_, QMargins(0, 0, 0, 0)));

    column->addWidget(new Divider(Qt::Horizontal, 8));
    status_ = new StyledText(QString(), TextRole::bodySmall);
    status_->setObjectName(QStringLiteral("reviewStatus"));
    column->addWidget(status_);
    auto *slot = new QWidget;
    messageSlot_ = new QVBoxLayout(slot);
    messageSlot_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot);
    auto *card = new Glass(body);
    card->setObjectName(QStringLiteral("reviewCard"));
    return card;
}

void TradeDetailState::refreshCard()
{
    const std::optional<boost::json::object> shot = snapshot();
    // The document points into shot, so shot has to stay alive until the form has been refreshed.
    const boost::json::object &document = orEmpty(shot ? snapshotDocument(*shot) : nullptr);
    form_->refresh(document, saving_, config_.readOnly);
    checklist_->refresh(shot, controller_.documents().playbooks(), controller_.documents().loaded(), saving_,
                        config_.readOnly);

    // Tested first, because dirty() is false for a read-only review and would lead to "Saved".
    if (config_.readOnly) {
        status_->setText(QStringLiteral("Read only"));
        setTone(status_, PaletteRole::muted);
    } else if (dirty()) {
        status_->setText(QStringLiteral("○  Unsaved changes"));
        setTone(status_, PaletteRole::warning);
    } else {
        status_->setText(QStringLiteral("✓  Saved"));
        setTone(status_, PaletteRole::muted);
    }
    // The prefix keeps an error and a plain message with the same words apart, and even an empty
    // message differs from none.
    const QString shown =
        message_ ? (messageIsError_ ? QStringLiteral("e:") : QStringLiteral("p:")) + *message_ : QString();
    // Rebuilds and scrolls to the notice only when it changes, so ordinary refreshes do not move
    // the page under the user. save() clears the message and refreshes before it starts, so the
    // same error twice in a row is shown anew.
    if (shown != messageShown_) {
        messageShown_ = shown;
        retireLayoutItems(messageSlot_);
        if (message_) {
            auto *notice = new Notice(*message_, messageIsError_);
            notice->setObjectName(QStringLiteral("reviewMessage"));
            messageSlot_->addWidget(notice);
            revealInScroll(notice);
        }
    }
}

// ---- leaving, tags, dictation

QCoro::Task<bool> TradeDetailState::mayLeave()
{
    if (saving_) co_return false;
    if (!dirty()) co_return true;
    co_return co_await confirmLeave(
        this, QStringLiteral("Keep your reflection?"),
        QStringLiteral("You have unsaved changes. Return to the review to save them, or "
                       "discard them."));
}

// ---- loading and saving

QCoro::Task<> TradeDetailState::loadDeviceReview()
{
    if (config_.readOnly) co_return;
    const QPointer<TradeDetailState> self(this);
    try {
        // A later load, or the review's end, leaves this one unopened.
        const bool opened =
            co_await deviceNote_->open(controller_.api().baseText(), controller_.session().userId());
        if (!self || !opened) co_return;
        const std::optional<boost::json::object> note = deviceNote_->noteOf(current());
        // Texts typed while the store was opening take precedence over the note, so nothing is
        // overwritten once the form is dirty.
        if (!note || dirty()) co_return;
        form_->setTexts(textUnder(*note, "entry_reason"), textUnder(*note, "lessons"));
        form_->growFields();
        // The note's texts are already kept on this device, so they join the baseline and do not
        // show as unsaved.
        saved_ = fingerprint();
        refreshView();
    } catch (...) {
        // No store: the form keeps the service's values and a save says the notes could not open.
    }
}

// Saves in steps: the texts to the device note, the tags to the service, then the checklist
// answers. The first failure ends the run and is shown; steps already done are not rolled back.
QCoro::Task<> TradeDetailState::save()
{
    if (saving_ || config_.readOnly) co_return;
    const QPointer<TradeDetailState> self(this);
    // Set before the first wait, so a second click meets the test above and the buttons are
    // disabled by the refresh.
    saving_ = true;
    message_.reset();
    messageIsError_ = false;
    refreshView();

    std::optional<QString> error = co_await deviceNote_->write(current(), form_->reasonField()->toPlainText(),
                                                               form_->lessonsField()->toPlainText());
    if (!self) co_return;
    if (error) {
        finishSave(error);
        co_return;
    }
    const boost::json::object trade = current();
    const QString id = textUnder(trade, "id");
    const boost::json::object &review = orEmpty(tradeReview(trade));
    // The service is sent back the texts it already holds, not the ones in the form. What the user
    // typed goes only to the device note, as the saved message says.
    boost::json::value entryReason = boost::json::string(utf8(textUnder(review, "entry_reason")));
    boost::json::value lessons = boost::json::string(utf8(textUnder(review, "lessons")));
    error = co_await controller_.saveReview(id, std::move(entryReason), std::move(lessons),
                                            TradeReviewForm::tagList(form_->tagsText()));
    if (!self) co_return;
    // Answers are sent only when the workspace's documents are loaded and the trade has a playbook
    // snapshot to answer.
    if (!error && controller_.documents().loaded() && snapshot()) {
        try {
            co_await saveChecklistAnswers(controller_, id, checklist_->answers());
            if (!self) co_return;
            co_await controller_.refresh();
        } catch (const ApiFailure &failure) {
            // error belongs to the coroutine and not to the page, so it can be set before self is
            // tested below.
            error = failure.message;
        } catch (...) {
            error = kGenericFailure;
        }
        if (!self) co_return;
    }
    finishSave(error);
}

// Ends a save that passed the first test. After an error saved_ stays as it was, so changed values
// still show as unsaved and can be saved again.
void TradeDetailState::finishSave(const std::optional<QString> &error)
{
    saving_ = false;
    messageIsError_ = error.has_value();
    message_ = error ? *error : kSavedText;
    // Must come before refreshView(), which compares with saved_ to choose between "Saved" and
    // "Unsaved changes".
    if (!error) saved_ = fingerprint();
    refreshView();
    if (auto *evidence = qobject_cast<TradeSnapshotPanel *>(evidence_.data()); evidence && !error)
        evidence->retryFailedLoad();
}

// Assigns the playbook with this document key, or none for an empty key. Unsaved edits are settled
// first, because the answers are reloaded afterwards and would replace those on screen.
QCoro::Task<> TradeDetailState::assignPlaybook(std::optional<QString> key)
{
    if (config_.readOnly || saving_) co_return;
    const QPointer<TradeDetailState> self(this);
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    // Edits the user chose to discard are put back, so "Saved" never stands for writing that was not kept.
    if (dirty()) restoreSaved();
    saving_ = true;
    refreshView();
    try {
        co_await assignReviewPlaybook(controller_, textUnder(current(), "id"), key);
        if (!self) co_return;
        // The refresh has to come before the answers are read, since current() takes them from the
        // loaded journal.
        co_await controller_.refresh();
        if (!self) co_return;
        const boost::json::object trade = current();
        checklist_->setAnswers(orEmpty(checklistAnswers(orEmpty(tradeReview(trade)))));
        // The form's texts were clean or restored before the assignment, so the new baseline takes
        // in just the reloaded answers.
        saved_ = fingerprint();
        message_ = QStringLiteral("Playbook version assigned.");
        messageIsError_ = false;
    } catch (const ApiFailure &failure) {
        // message_ is a member, so the page is tested before it is written; the exception may
        // arrive after the page has gone.
        if (self) {
            message_ = failure.message;
            messageIsError_ = true;
        }
    } catch (...) {
        if (self) {
            message_ = kGenericFailure;
            messageIsError_ = true;
        }
    }
    if (!self) co_return;
    // Reached after success and failure alike, so the buttons come back in both cases.
    saving_ = false;
    refreshView();
}

} // namespace ambrel
