/*
 * Lets the user document an amount, or withdraw a saved entry, for one activity in two requests:
 * preview, then save. The form's values go through payload() into submit(), and the preview reply
 * is held in preview_, which showPreview() turns into the before and after lists and the save
 * button. Every edit of the form runs invalidate(), which drops that reply, so the token sent with
 * a save belongs to the values on screen. After a save the form is hidden and the item's details
 * are replaced by those in the reply. The outer editor widget only places this state in a panel.
 */
#include "analysis/reconciliation_editor.h"

#include "analysis/reconciliation_history.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/wallet_requests.h"
#include "ui/auth_field.h"
#include "ui/details_list.h"
#include "ui/divider.h"
#include "ui/expansion_tile.h"
#include "ui/feature_parts.h"
#include "ui/kept_scroll.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/section_load_error.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/widget_lifetime.h"
#include "ui/workspace_controls.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <utility>

namespace ambrel {

namespace {

// Shared by build() and showItem(), so the details put in after a save list the same keys as those
// first shown.
const QStringList kItemKeys{QStringLiteral("transaction_id"), QStringLiteral("occurred_at"),
                            QStringLiteral("amount"), QStringLiteral("status"), QStringLiteral("entry")};
// Read from both the "before" and the "after" object of a preview, so the two lists can be
// compared row by row.
const QStringList kEffectKeys{QStringLiteral("metrics"), QStringLiteral("holding"),
                              QStringLiteral("applied_count"), QStringLiteral("stale_count")};
// The arguments are taken by value because a coroutine keeps its own copies across a suspension,
// where references could dangle. The history widget is created only once the context is known to
// exist, so none is left without an owner.
QCoro::Task<> openRevisions(QPointer<QWidget> context, JournalController *controller, QString activityId)
{
    if (context)
        co_await openWorkspacePanel(context, QStringLiteral("Revisions for this activity"),
                                    new ReconciliationHistory(*controller, std::move(activityId)),
                                    controller);
}

// The label has no parent yet; the layout it is added to gives it one. Labels added to the column
// of setFields_ are therefore hidden along with their inputs.
QLabel *fieldLabel(const QString &text)
{
    auto *label = new StyledText(text, TextRole::bodySmall);
    setTone(label, PaletteRole::muted);
    return label;
}

} // namespace

// The order matters: build() places the three inputs and hands action_ to the select, so these
// must be set before it. An item that cannot be set starts on withdrawal, even if it has no active
// entry to withdraw; the select then has no choices and refreshView() keeps it disabled.
ReconciliationEditorState::ReconciliationEditorState(JournalController &controller, boost::json::object item,
                                                     QWidget *parent)
    : FeatureState(parent), controller_(controller), item_(std::move(item))
{
    const ReconciliationItem opened(item_);
    amountInput_ = new QLineEdit(opened.entryAmount());
    currencyInput_ = new QLineEdit(opened.currency());
    evidence_ = new TextArea(opened.entryEvidence());
    action_ = opened.canSet() ? kSet : kWithdraw;
    build();
    // Only a changed value drops the preview: Tab into a field selects its text, which is no edit.
    for (QLineEdit *field : {amountInput_, currencyInput_})
        connect(field, &QLineEdit::textChanged, this, &ReconciliationEditorState::invalidate);
    evidence_->setMaxLength(kMaxEvidence);
    connect(evidence_, &QPlainTextEdit::textChanged, this, &ReconciliationEditorState::invalidate);
    refreshView();
}

// Without a preview only the item decides. With one, the preview must pass too, otherwise
// showPreview() puts the load error in place of the whole content, form included.
bool ReconciliationEditorState::shown() const
{
    if (!ReconciliationItem(item_).entryShown()) return false;
    return !preview_ || previewShown(preview_->get_object());
}

void ReconciliationEditorState::build()
{
    setObjectName(QStringLiteral("reconciliationEditorState"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    loadError_ = new SectionLoadError(this);
    outer->addWidget(loadError_);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto *layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StyledText(labelText(ReconciliationItem(item_).kind()), TextRole::titleMedium));
    details_ = new DetailsList(item_, kItemKeys);
    details_->setObjectName(QStringLiteral("reconciliationItemDetails"));
    layout->addWidget(details_);
    auto *revisions = featureButton(QStringLiteral("View revisions for this activity"),
                                    QStringLiteral("viewRevisions"), ButtonVariant::text);
    const QPointer<QWidget> self(this);
    JournalController *controller = &controller_;
    // Copied once, at build time: showItem() later replaces item_, but this button goes on opening
    // the revisions of the activity the editor was opened with.
    const QString activityId = ReconciliationItem(item_).activityId();
    connect(revisions, &QPushButton::clicked, this,
            [self, controller, activityId] { startDetached(openRevisions(self, controller, activityId)); });
    auto *revisionsRow = new QHBoxLayout;
    revisionsRow->addWidget(revisions);
    revisionsRow->addStretch();
    layout->addLayout(revisionsRow);

    form_ = new QWidget(content_);
    auto *form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    SelectOptions choices;
    // The choices follow the item, so there can be two, one or none.
    if (ReconciliationItem(item_).canSet())
        choices.emplace_back(kSet, QStringLiteral("Set documented value"));
    if (ReconciliationItem(item_).entryActive())
        choices.emplace_back(kWithdraw, QStringLiteral("Withdraw saved entry"));
    form->addWidget(fieldLabel(QStringLiteral("Action")));
    actionSelect_ = new PdfSelect(QStringLiteral("Action"), action_, 320, choices,
                                  [this](QString value) { setAction(value); });
    actionSelect_->setObjectName(QStringLiteral("reconciliationAction"));
    auto *actionRow = new QHBoxLayout;
    actionRow->addWidget(actionSelect_);
    actionRow->addStretch();
    form->addLayout(actionRow);

    setFields_ = new QWidget(form_);
    auto *setColumn = new QVBoxLayout(setFields_);
    setColumn->setContentsMargins(0, 0, 0, 0);
    setColumn->setSpacing(8);
    setColumn->addWidget(fieldLabel(QStringLiteral("Fee-inclusive purchase cost / net proceeds")));
    amountInput_->setObjectName(QStringLiteral("reconciliationAmount"));
    amountInput_->setAccessibleName(QStringLiteral("Fee-inclusive purchase cost / net proceeds"));
    amountInput_->setPlaceholderText(QStringLiteral("Nonnegative decimal amount"));
    setColumn->addWidget(amountInput_);
    setColumn->addWidget(fieldLabel(QStringLiteral("Currency code (for example USD)")));
    currencyInput_->setObjectName(QStringLiteral("reconciliationCurrency"));
    currencyInput_->setAccessibleName(QStringLiteral("Currency code (for example USD)"));
    limitLength(*currencyInput_, 3);
    setColumn->addWidget(currencyInput_);
    form->addWidget(setFields_);

    form->addWidget(fieldLabel(QStringLiteral("Receipt, statement or reason")));
    evidence_->setObjectName(QStringLiteral("reconciliationEvidence"));
    evidence_->setAccessibleName(QStringLiteral("Receipt, statement or reason"));
    const int line = evidence_->fontMetrics().lineSpacing();
    // The frame and the document margin are counted on both sides, so the limits are whole lines
    // of text. With a line spacing of 16, a frame width of 1 and a margin of 4 this is 10, giving
    // heights from 58 (3 lines) to 106 (6 lines).
    const int frame =
        2 * (evidence_->frameWidth() + static_cast<int>(evidence_->document()->documentMargin()));
    evidence_->setMinimumHeight(3 * line + frame);
    evidence_->setMaximumHeight(6 * line + frame);
    form->addWidget(evidence_);
    // The box's text wraps in a label of its own (a check box's text does not), which toggles it too.
    const QString acknowledgement =
        QStringLiteral("I checked the source and fee treatment. This is a documented user-entered value.");
    acknowledgedBox_ = new QCheckBox;
    acknowledgedBox_->setObjectName(QStringLiteral("reconciliationAcknowledged"));
    acknowledgedBox_->setAccessibleName(acknowledgement);
    connect(acknowledgedBox_, &QCheckBox::toggled, this, &ReconciliationEditorState::setAcknowledged);
    acknowledgedLabel_ = new StyledText(acknowledgement, TextRole::bodyMedium);
    acknowledgedLabel_->setWordWrap(true);
    // The label has no click signal of its own here, so its mouse releases are caught in
    // eventFilter().
    acknowledgedLabel_->installEventFilter(this);
    auto *acknowledgedRow = new QHBoxLayout;
    acknowledgedRow->setSpacing(8);
    acknowledgedRow->addWidget(acknowledgedBox_, 0, Qt::AlignTop);
    acknowledgedRow->addWidget(acknowledgedLabel_, 1);
    form->addLayout(acknowledgedRow);
    previewButton_ = featureButton(QStringLiteral("Preview effect"), QStringLiteral("reconciliationPreview"),
                                   ButtonVariant::filled);
    connect(previewButton_, &QPushButton::clicked, this, [this] { startDetached(submit(false)); });
    auto *previewRow = new QHBoxLayout;
    previewRow->addWidget(previewButton_);
    previewRow->addStretch();
    form->addLayout(previewRow);
    layout->addWidget(form_);

    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    previewSlot_ = new QVBoxLayout;
    previewSlot_->setSpacing(12);
    layout->addLayout(previewSlot_);
    showPreview();
}

// replaceWidget() hands back the old layout item, which the caller must delete, but leaves the old
// widget alive; that one is retired separately. The new list takes over the object name, so a
// lookup by name still has a target.
void ReconciliationEditorState::showItem(const boost::json::object &item)
{
    item_ = item;
    auto *shown = new DetailsList(item_, kItemKeys);
    shown->setObjectName(details_->objectName());
    delete details_->parentWidget()->layout()->replaceWidget(details_, shown);
    retireWidget(std::exchange(details_, shown));
}

// Rebuilds the slot from nothing each time, so it can be called after any change to preview_. The
// save button exists only while a preview is shown.
void ReconciliationEditorState::showPreview()
{
    retireLayoutItems(previewSlot_);
    // Cleared along with the retired widgets, since refreshView() would otherwise enable or
    // disable a button that has been given up.
    saveButton_ = nullptr;
    const bool canShow = shown();
    loadError_->setVisible(!canShow);
    content_->setVisible(canShow);
    // Only a preview accepted by shown() gets past this point. The reads below count on that: at()
    // throws on a missing key, and get_object() does not check that the value is an object.
    if (!preview_ || !canShow) return;
    const boost::json::object &preview = preview_->get_object();
    previewSlot_->addWidget(new Divider);
    auto *notice = new StyledText(previewNotice(preview), TextRole::bodyMedium);
    notice->setObjectName(QStringLiteral("previewNotice"));
    notice->setWordWrap(true);
    previewSlot_->addWidget(notice);
    const std::pair<const char *, QString> sides[] = {{"before", QStringLiteral("Before this entry")},
                                                      {"after", QStringLiteral("After this entry")}};
    for (const auto &[key, title] : sides)
        previewSlot_->addWidget(
            new ExpansionTile(title, new DetailsList(preview.at(key).get_object(), kEffectKeys), true));
    saveButton_ = featureButton(action_ == kWithdraw ? QStringLiteral("Confirm withdrawal")
                                                     : QStringLiteral("Save documented entry"),
                                QStringLiteral("reconciliationSave"), ButtonVariant::filled);
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(submit(true)); });
    auto *row = new QHBoxLayout;
    row->addWidget(saveButton_);
    row->addStretch();
    previewSlot_->addLayout(row);
    refreshView();
    // The effect and its save button open below the form, past the fold of the panel.
    revealInScroll(saveButton_);
}

// Derives what is visible and enabled from the current state and changes none of it. The save
// button needs no check of acknowledged_, because unticking the box drops the preview and the
// button with it.
void ReconciliationEditorState::refreshView()
{
    // Until build() has made this button, the form's controls may still be null.
    if (!previewButton_) return;
    const bool idle = !busy();
    form_->setVisible(!entrySaved_);
    actionSelect_->setEnabled(idle && actionSelect_->count() > 0);
    setFields_->setVisible(action_ == kSet);
    for (QWidget *control :
         std::initializer_list<QWidget *>{amountInput_, currencyInput_, evidence_, acknowledgedBox_})
        control->setEnabled(idle);
    previewButton_->setEnabled(idle && acknowledged_);
    if (saveButton_) saveButton_->setEnabled(idle);
    showNotices(notices_, *this);
}

// The label stays enabled while a request runs, so the box's own state is tested here to keep it
// from changing then. The event is passed on to the base class in either case.
bool ReconciliationEditorState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == acknowledgedLabel_ && event->type() == QEvent::MouseButtonRelease &&
        acknowledgedBox_->isEnabled())
        acknowledgedBox_->toggle();
    return FeatureState::eventFilter(watched, event);
}

void ReconciliationEditorState::setAction(const QString &action)
{
    action_ = action;
    invalidate();
}

void ReconciliationEditorState::setAcknowledged(bool acknowledged)
{
    acknowledged_ = acknowledged;
    // Keeps the box in step when the call does not come from it. setChecked() then emits toggled
    // and enters this method a second time, where the two are equal and the recursion ends.
    if (acknowledgedBox_->isChecked() != acknowledged) acknowledgedBox_->setChecked(acknowledged);
    invalidate();
}

// The preview is reset before showPreview(), which reads it to decide what to draw; in the other
// order the old effect and its save button would stay.
void ReconciliationEditorState::invalidate()
{
    preview_.reset();
    showPreview();
    clearMessages();
}

// Builds the same body for preview and save; submit() adds the token for a save. Text is trimmed
// and the currency put in capitals, so " usd " is sent as "USD". A withdrawal carries no amount or
// currency, even if the hidden inputs still hold some.
boost::json::object ReconciliationEditorState::payload() const
{
    const auto text = [](const QString &value) {
        // The bytes need a name of their own: the JSON string is built from a view of them, which
        // must not outlive the buffer.
        const QByteArray bytes = value.toUtf8();
        return boost::json::string(toJsonView(bytes));
    };
    boost::json::object body;
    body["action"] = text(action_);
    if (action_ == kSet) {
        body["amount"] = text(amountInput_->text().trimmed());
        body["currency"] = text(currencyInput_->text().trimmed().toUpper());
    }
    body["evidence"] = text(evidence_->toPlainText().trimmed());
    const ReconciliationItem item(item_);
    // The hash and the revision come from item_, not from the form, so they describe the item as
    // this editor last received it.
    body["source_hash"] = item.sourceHash();
    body["expected_revision"] = item.expectedRevision();
    body["acknowledged"] = acknowledged_;
    return body;
}

// Checks the form, sends it and applies the reply. A failed check throws before anything is sent.
QCoro::Task<> ReconciliationEditorState::submit(bool save)
{
    const auto steps = [this, save]() -> QCoro::Task<> {
        if (!acknowledged_) throw ApiFailure(QStringLiteral("Confirm the source and fee treatment first."));
        // Counts the trimmed text, the same text payload() sends: nine characters padded with
        // spaces are refused, ten are accepted.
        if (evidence_->toPlainText().trimmed().size() < 10)
            throw ApiFailure(
                QStringLiteral("Describe your receipt, statement or reason in at least 10 characters."));
        // Filled before the first wait, so the request holds the form as it was at the click.
        boost::json::object body = payload();
        if (save)
            body["preview_token"] = preview_ ? previewToken(preview_->get_object()) : boost::json::value();
        // The editor can be closed while the request is under way. Both ways out of the wait test
        // this pointer before they touch a member.
        const QPointer<ReconciliationEditorState> self(this);
        JsonDocument reply;
        try {
            reply = co_await sendReconciliation(controller_, ReconciliationItem(item_).activityId(),
                                                save ? ReconciliationStep::save : ReconciliationStep::preview,
                                                std::move(body));
        } catch (const ApiFailure &failure) {
            // 409 is HTTP's conflict status: the preview is dropped, and with it the save button,
            // so a new preview has to come first. After other failures the preview stays and the
            // same save can be tried again.
            if (self && failure.status == 409) {
                preview_.reset();
                showPreview();
            }
            throw;
        }
        if (!self) co_return;
        if (!save) {
            preview_ = std::move(reply);
            showPreview();
            co_return;
        }
        // Makes refreshView() hide the form, while the details, the revisions button and the
        // notices stay.
        entrySaved_ = true;
        preview_.reset();
        // The card shows the item as the save left it (its status and entry), not as it was opened.
        if (const boost::json::object *saved = savedItem(reply->get_object())) showItem(*saved);
        showPreview();
        setNotice(
            QStringLiteral("Saved. Original source records are unchanged. Return to history to review this "
                           "entry."));
        // Comes last: the steps read nothing of this object after the wait, so they need no second
        // test of the pointer.
        co_await controller_.refresh();
    };
    // The steps are a local of this coroutine, whose frame lives until run() is done. Their
    // captures must last that long, because a lambda coroutine reads them from the lambda object
    // and not from a copy.
    co_await run(steps);
}

ReconciliationEditor::ReconciliationEditor(JournalController &controller, boost::json::object item,
                                           QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reconciliationEditor"));
    state_ = new ReconciliationEditorState(controller, std::move(item));
    // The state is created without a parent and handed to the panel helper; the stretch after it
    // takes up spare height, so the content stays at the top.
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel
