/*
 * Lets the user pick, edit and save playbooks: a list of cards on one side, an editor with three
 * tabs on the other. The form fields and the checklist hold the draft; choose loads a record into
 * them and takes a fingerprint as the baseline for unsaved changes. The input widgets are built
 * once, and rebuild then brings everything around them in line with the state after typing, a
 * checklist change, a save or new data. Actions that would replace the draft or leave it ask
 * mayLeave first. Coroutines hold a guarded pointer to the workspace and check it after each wait.
 */
#include "journal/playbooks_workspace.h"

#include "core/trade_records.h"
#include "core/workspace_records.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "journal/review_badge.h"
#include "ui/auth_field.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/icon_view.h"
#include "ui/kept_scroll.h"
#include "ui/navigation_scope.h"
#include "ui/notice.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/serialize.hpp>

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// Widths in pixels: at 850 the list still stands above the editor, from 851 beside it.
constexpr int kWideAbove = 850;
constexpr int kListWidth = 280;
constexpr int kPanelGap = 16;
// Measured on the tab area, not on the whole workspace, since the list may take part of the width.
constexpr int kSectionWideAbove = 650;
constexpr int kNameLimit = 80;
constexpr int kDescriptionLimit = 1000;
constexpr int kPromptLimit = 500;
constexpr int kItemLimit = 160;
constexpr int kPreviewItems = 3;
// Also compared against in edited() to recognise this very error, so it must be set from this
// constant and not from a copy of the wording.
const QString kNameMissing = QStringLiteral("Name your playbook.");
// rebuild() compares the notice with this text to know when to withdraw it.
const QString kPlaybookSaved =
    QStringLiteral("Playbook saved. Existing reviews keep their assigned version.");

const QString kSaveFailed = QStringLiteral("The request could not be completed. Please try again.");

// A fresh time in microseconds, never the same twice in one run even within a millisecond.
QString uniqueMicroseconds()
{
    static qint64 last = 0;
    const qint64 now = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
    // Two calls within the same millisecond get, for instance, 5000 and 5001. If the clock steps
    // back, counting goes on from the last value, so the numbers keep rising.
    last = std::max(now, last + 1);
    return QString::number(last);
}

// Trims the parts and drops empty ones: " trend, ,news" gives "trend" and "news". Repeated tags
// are kept.
QStringList splitTags(const QString &text)
{
    QStringList tags;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

boost::json::string jsonText(const QString &text)
{
    return boost::json::string(text.toStdString());
}

StyledText *mutedText(const QString &text, TextRole role = TextRole::bodySmall)
{
    auto *label = new StyledText(text, role);
    setTone(label, PaletteRole::muted);
    return label;
}

// A button whose content is its own layout of texts, sized by that layout.
class LayoutButton : public QPushButton {
public:
    // The button has no text of its own, so the default hint would ignore its inner labels and
    // make it too small.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
};

// A playbook card of the list: a light accent fill and an accent border when selected.
class PlaybookCard : public LayoutButton {
public:
    // The selection is fixed when the card is made; a new selection shows because rebuildList
    // makes new cards.
    PlaybookCard(const QString &name, const QString &detail, bool selected) : selected_(selected)
    {
        setObjectName(QStringLiteral("playbookCard"));
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        setChecked(selected);
        setAccessibleName(name);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(2);
        auto *title = new StyledText(name, TextRole::bodyMedium, this);
        // A long name ends in an ellipsis rather than being cut at the card's edge.
        title->setMaxLines(2);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        // Lets clicks on the text pass through to the button; the detail line below needs the
        // same.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(title);
        auto *line = mutedText(detail);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(line);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFlat(true);
    }

protected:
    // Replaces the button's own drawing. The child labels paint themselves on top.
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = selected_ ? palette.accent() : palette.fill();
        // Thins the fill to 12 percent so that the text stays readable on it; the border keeps the
        // full accent colour.
        if (selected_) fill.setAlphaF(0.12);
        painter.setBrush(fill);
        painter.setPen(QPen(selected_ ? palette.accent() : palette.line(), 1));
        painter.drawRoundedRect(box, 8, 8);
    }

private:
    bool selected_;
};

// A labelled field with an optional "n/limit" counter below it.
QWidget *fieldBlock(const QString &label, QWidget *field, StyledText *counter)
{
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new StyledText(label, TextRole::bodyMedium));
    // The block becomes the field's parent, so a field created earlier moves into the page it is
    // shown on.
    layout->addWidget(field);
    if (counter) layout->addWidget(counter, 0, Qt::AlignRight);
    return block;
}

} // namespace

PlaybooksWorkspace::PlaybooksWorkspace(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("playbooksWorkspace"));
    // Comes first because choose writes into the fields that are made here.
    buildScaffold();
    const auto &playbooks = controller_.documents().playbooks();
    choose(playbooks.empty() ? std::nullopt : std::optional<boost::json::object>(playbooks.front()));
    // Both signals lead to rebuild and not to choose, so new data from the service redraws the
    // list and labels but leaves unsaved text in the fields.
    connect(&controller_.journalData(), &JournalData::changed, this, &PlaybooksWorkspace::rebuild);
    connect(&controller_.documents(), &WorkspaceDocuments::changed, this, &PlaybooksWorkspace::rebuild);
    rebuild();
}

// ---- fingerprint and guard

QString PlaybooksWorkspace::fingerprint() const
{
    boost::json::array checklist;
    for (const auto &item : state_.checklist)
        checklist.push_back(item);
    // Serialised as a JSON array so that the borders between fields count: "ab" and "" give
    // another result than "a" and "b". The tags go in as typed, so an added space counts as a
    // change too.
    const boost::json::array parts{
        jsonText(state_.nameField->text()),        jsonText(state_.descriptionField->toPlainText()),
        jsonText(state_.entryPromptField->text()), jsonText(state_.lessonPromptField->text()),
        jsonText(state_.tagsField->text()),        std::move(checklist)};
    return QString::fromStdString(boost::json::serialize(parts));
}

QCoro::Task<bool> PlaybooksWorkspace::mayLeave()
{
    // While a save is running the answer is no, without a question, so that the record being saved
    // is not replaced underneath it.
    if (state_.saving) co_return false;
    co_return co_await confirmDiscard(this, dirty());
}

// ---- operations

QCoro::Task<> PlaybooksWorkspace::select(std::optional<boost::json::object> record)
{
    // The record is held by value in the coroutine, so it outlives the card that was clicked.
    const QPointer<PlaybooksWorkspace> self(this);
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    choose(std::move(record));
    rebuild();
}

void PlaybooksWorkspace::choose(std::optional<boost::json::object> record)
{
    state_.selected = std::move(record);
    // Without a playbook the editor opens on the Setup tab, where the name is entered.
    if (!state_.selected) state_.tab = 0;
    const boost::json::object &source = state_.selected ? documentFields(*state_.selected) : orEmpty(nullptr);
    // Loading the fields is not typing: one rebuild follows at the end.
    const QSignalBlocker name(state_.nameField), description(state_.descriptionField),
        entry(state_.entryPromptField), lesson(state_.lessonPromptField), tagsBlock(state_.tagsField);
    // With no record the source is an empty object, so these lines clear the fields.
    state_.nameField->setText(textUnder(source, "name"));
    state_.descriptionField->setPlainText(textUnder(source, "description"));
    state_.entryPromptField->setText(textUnder(source, "entry_prompt"));
    state_.lessonPromptField->setText(textUnder(source, "lesson_prompt"));
    // Shown as one comma-separated line, the form that splitTags takes apart again.
    state_.tagsField->setText(
        (state_.selected ? playbookTags(*state_.selected) : QStringList()).join(QStringLiteral(", ")));
    state_.checklist =
        state_.selected ? playbookChecklist(*state_.selected) : std::vector<boost::json::object>{};
    // Taken after the fields and the checklist are filled; any earlier and a freshly loaded
    // playbook would look changed.
    state_.savedFingerprint = fingerprint();
    state_.error.reset();
    state_.notice.reset();
}

QCoro::Task<> PlaybooksWorkspace::save()
{
    const QPointer<PlaybooksWorkspace> self(this);
    // A name of spaces counts as missing. This path returns before saving is set, so the buttons
    // stay usable.
    if (state_.nameField->text().trimmed().isEmpty()) {
        state_.error = kNameMissing;
        rebuild();
        revealOutcome();
        co_return;
    }
    // Set before the first wait and shown at once: the rebuild disables the save, template, cancel
    // and checklist buttons, and mayLeave refuses from here on.
    state_.saving = true;
    rebuild();
    // A stored playbook keeps its key, so saving updates it; a new one gets a key made from the
    // current time.
    const QString key = (state_.selected ? documentKeyOf(*state_.selected) : std::nullopt)
                            .value_or(QStringLiteral("playbook_") + uniqueMicroseconds());
    boost::json::array tags;
    // Tags are stored split and trimmed, while the field keeps the text as the user typed it.
    for (const QString &tag : splitTags(state_.tagsField->text()))
        tags.push_back(jsonText(tag));
    boost::json::array checklist;
    for (const auto &item : state_.checklist)
        checklist.push_back(item);
    // Only the name is trimmed here; the description and the prompts are sent as typed.
    boost::json::object document{{"name", jsonText(state_.nameField->text().trimmed())},
                                 {"description", jsonText(state_.descriptionField->toPlainText())},
                                 {"entry_prompt", jsonText(state_.entryPromptField->text())},
                                 {"lesson_prompt", jsonText(state_.lessonPromptField->text())},
                                 {"tags", std::move(tags)},
                                 {"checklist", std::move(checklist)},
                                 {"archived", false}};
    // The revision the edit started from goes along with the save; a new playbook has none.
    const std::optional<std::int64_t> revision =
        state_.selected ? documentRevision(*state_.selected) : std::nullopt;
    try {
        const JsonDocument stored =
            co_await controller_.saveDocument(QStringLiteral("playbook"), key, std::move(document), revision);
        // The workspace may have been closed during the request, so this check precedes every use
        // of the state, here and in both handlers.
        if (!self) co_return;
        // Takes over the stored record, so that the next save uses its key and revision instead of
        // making another playbook.
        state_.selected = stored->as_object();
        state_.savedFingerprint = fingerprint();
        state_.notice = kPlaybookSaved;
        state_.error.reset();
    } catch (const ApiFailure &failure) {
        if (!self) co_return;
        // The service's own message is preferred; an empty one would show a blank notice, so the
        // general text stands in.
        state_.error = failure.message.isEmpty() ? kSaveFailed : failure.message;
    } catch (...) {
        if (!self) co_return;
        state_.error = kSaveFailed;
    }
    // Reached after success and failure alike, so the buttons come back in either case.
    state_.saving = false;
    rebuild();
    revealOutcome();
}

// The save's answer is shown with the page's notices, wherever the page is scrolled to.
void PlaybooksWorkspace::revealOutcome()
{
    // rebuildNotices puts the error before the saved notice, so the first entry is the one to
    // show. With no notices the layout returns null and nothing scrolls.
    if (QLayoutItem *first = notices_->itemAt(0)) revealInScroll(first->widget());
}

QCoro::Task<> PlaybooksWorkspace::item(std::optional<int> index)
{
    const QPointer<PlaybooksWorkspace> self(this);
    // No index means a new item, an index in range means an edit; an index out of range ends the
    // call without a dialog.
    const bool editing = index && *index >= 0 && *index < int(state_.checklist.size());
    if (index && !editing) co_return;
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("checklistItemDialog"));
    const QString title =
        editing ? QStringLiteral("Edit checklist item") : QStringLiteral("Add checklist item");
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(new StyledText(title, TextRole::titleLarge, dialog));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("checklistItemField"));
    limitLength(*field, kItemLimit);
    if (editing) field->setText(textUnder(state_.checklist[std::size_t(*index)], "text"));
    layout->addWidget(fieldBlock(QStringLiteral("An observable step"), field, nullptr));
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    setButtonVariant(cancel, ButtonVariant::text);
    // Keeps Enter for the Save button; an auto-default Cancel could take it when focused.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(QStringLiteral("Save"), dialog);
    setButtonVariant(confirm, ButtonVariant::filled);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    field->setFocus();
    // The dialog belongs to the window and may be destroyed with it while the coroutine waits.
    const QPointer<QDialog> guard(dialog);
    const int result = co_await runDialog(dialog);
    // Read before the deletion below is scheduled, and only if the dialog, which owns the field,
    // still exists.
    const QString text = guard ? field->text().trimmed() : QString();
    // The field goes with the dialog once the dialog's own signal is over.
    if (guard) QTimer::singleShot(0, guard.data(), &QObject::deleteLater);
    // An empty text changes nothing, also when editing: it does not remove the item.
    if (!self || result != QDialog::Accepted || text.isEmpty()) co_return;
    if (!editing) {
        // The ID is made from the time and not from the list position, so it stays the same when
        // other items are removed.
        state_.checklist.push_back(boost::json::object{
            {"id", jsonText(QStringLiteral("step_") + uniqueMicroseconds())}, {"text", jsonText(text)}});
    } else if (*index < int(state_.checklist.size())) {
        // The range was tested again just above because the checklist may have become shorter
        // while the dialog was open. Changing a copy of the item keeps its ID and other members.
        boost::json::object changed = state_.checklist[std::size_t(*index)];
        changed["text"] = jsonText(text);
        state_.checklist[std::size_t(*index)] = std::move(changed);
    }
    rebuild();
}

void PlaybooksWorkspace::removeItem(int index)
{
    // Guards erase, for which an index outside the list would be undefined behaviour.
    if (index < 0 || index >= int(state_.checklist.size())) return;
    state_.checklist.erase(state_.checklist.begin() + index);
    rebuild();
}

QCoro::Task<> PlaybooksWorkspace::fromTemplate()
{
    const QPointer<PlaybooksWorkspace> self(this);
    // Asked before the templates are shown, because choosing one replaces the draft.
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    static const QStringList kOptions{QStringLiteral("Pullback continuation"),
                                      QStringLiteral("Range breakout"), QStringLiteral("Trend continuation")};
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("templateDialog"));
    dialog->setWindowTitle(QStringLiteral("Choose a starting point"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(320);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(
        new StyledText(QStringLiteral("Choose a starting point"), TextRole::titleLarge, dialog));
    for (int i = 0; i < kOptions.size(); ++i) {
        auto *option = new QPushButton(kOptions[i], dialog);
        setButtonVariant(option, ButtonVariant::outlined);
        option->setAutoDefault(false);
        // Results 0 and 1 already mean rejected and accepted in QDialog, so the options count from
        // 2: the second one ends with 3 and is read back below as index 1.
        connect(option, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(i + 2); });
        layout->addWidget(option);
    }
    const QPointer<QDialog> guard(dialog);
    const int result = co_await runDialog(dialog);
    if (guard) guard->deleteLater();
    if (!self || result < 2 || result - 2 >= kOptions.size()) co_return;
    // Empties the editor and takes the baseline of that empty form. The template is filled in
    // afterwards without a new fingerprint, so it differs from the baseline until it is saved.
    choose(std::nullopt);
    // These fields are filled as one step; unblocked, each setter would run edited() and a rebuild
    // on a half-filled form. The tags field is not written here.
    const QSignalBlocker name(state_.nameField), description(state_.descriptionField),
        entry(state_.entryPromptField), lesson(state_.lessonPromptField);
    state_.nameField->setText(kOptions[result - 2]);
    state_.descriptionField->setPlainText(QString());
    state_.entryPromptField->setText(QStringLiteral("What confirmed the entry?"));
    state_.lessonPromptField->setText(QStringLiteral("What will you carry forward?"));
    // These items carry fixed IDs, unlike the time-based ones of items added by hand.
    state_.checklist = {boost::json::object{{"id", "confirmation"}, {"text", "Waited for confirmation"}},
                        boost::json::object{{"id", "exit_plan"}, {"text", "Planned the exit"}},
                        boost::json::object{{"id", "chart_evidence"}, {"text", "Captured both charts"}}};
    // Opens the checklist tab, where most of the template's content is. It must follow choose,
    // which goes back to tab 0 when no playbook is selected.
    state_.tab = 1;
    rebuild();
}

QCoro::Task<> PlaybooksWorkspace::openLinkedTrade(boost::json::object trade)
{
    const QPointer<PlaybooksWorkspace> self(this);
    const bool leave = co_await mayLeave();
    // The user may have moved to another page while the question was open; then the trade is not
    // opened.
    if (!self || !leave || !isVisible()) co_return;
    // The user chose to discard: the editor goes back to the stored playbook, so the
    // shell's own leave check finds nothing to ask about.
    if (dirty()) {
        choose(state_.selected);
        rebuild();
    }
    co_await openTradeReview(this, controller_, std::move(trade));
}

void PlaybooksWorkspace::setTab(int tab)
{
    // Values outside the three tabs go to the nearest one: -1 becomes 0 and 7 becomes 2.
    state_.tab = std::clamp(tab, 0, 2);
    rebuild();
}

TradeList PlaybooksWorkspace::linkedTrades(const JournalData &data, const QString &documentKey)
{
    TradeList linked;
    const RecordDocument &journal = data.journal();
    // A missing journal, one that is not an object, or a playbook without a key gives an empty
    // list.
    if (!journal || !journal->is_object() || documentKey.isEmpty()) return linked;
    // The items are pointers into the journal, so the list holds the document to keep them valid.
    linked.owner = journal;
    const std::string key = documentKey.toStdString();
    for (const TradeRecord *trade : payloadTrades(*journal))
        if (reviewedWithPlaybook(*trade, key)) linked.items.push_back(trade);
    return linked;
}

QString PlaybooksWorkspace::selectedKey() const
{
    // Empty when nothing is selected, which linkedTrades answers with no trades.
    return state_.selected ? textUnder(*state_.selected, "document_key") : QString();
}

// ---- the widgets, built once

void PlaybooksWorkspace::buildScaffold()
{
    // The input fields are made before the panels because the tab builders below place them in
    // their pages. They last as long as the workspace, so typing, cursor and focus survive a
    // rebuild.
    state_.nameField = new QLineEdit(this);
    state_.nameField->setObjectName(QStringLiteral("playbookName"));
    limitLength(*state_.nameField, kNameLimit);
    auto *description = new TextArea(this);
    description->setMaxLength(kDescriptionLimit);
    state_.descriptionField = description;
    state_.descriptionField->setObjectName(QStringLiteral("playbookDescription"));
    state_.entryPromptField = new QLineEdit(this);
    state_.entryPromptField->setObjectName(QStringLiteral("playbookEntryPrompt"));
    limitLength(*state_.entryPromptField, kPromptLimit);
    state_.entryPromptField->setPlaceholderText(QStringLiteral("Why did you enter?"));
    state_.lessonPromptField = new QLineEdit(this);
    state_.lessonPromptField->setObjectName(QStringLiteral("playbookLessonPrompt"));
    limitLength(*state_.lessonPromptField, kPromptLimit);
    state_.lessonPromptField->setPlaceholderText(QStringLiteral("What will you carry forward?"));
    state_.tagsField = new QLineEdit(this);
    state_.tagsField->setObjectName(QStringLiteral("playbookTags"));
    state_.tagsField->setPlaceholderText(QStringLiteral("Comma separated / up to 10"));
    // Every input reports to the same slot, so each keystroke refreshes the counters, the header
    // and the unsaved mark.
    for (QLineEdit *field :
         {state_.nameField, state_.entryPromptField, state_.lessonPromptField, state_.tagsField})
        connect(field, &QLineEdit::textChanged, this, &PlaybooksWorkspace::edited);
    connect(state_.descriptionField, &QPlainTextEdit::textChanged, this, &PlaybooksWorkspace::edited);

    columns_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(kPanelGap);
    listPanel_ = buildListPanel();
    columns_->addWidget(listPanel_, 0, Qt::AlignTop);
    // The editor takes the stretch, so extra width goes to it and not to the list.
    columns_->addWidget(buildEditorPanel(), 1, Qt::AlignTop);
}

QWidget *PlaybooksWorkspace::buildListPanel()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StyledText(QStringLiteral("Playbooks"), TextRole::titleMedium));
    cards_ = new QVBoxLayout;
    cards_->setSpacing(8);
    layout->addLayout(cards_);
    templateButton_ =
        new QPushButton(materialIcon(QStringLiteral("add")), QStringLiteral("Create from template"));
    setButtonVariant(templateButton_, ButtonVariant::outlined);
    // The coroutine runs on by itself after the click; it guards its own use of the workspace.
    connect(templateButton_, &QPushButton::clicked, this, [this] { startDetached(fromTemplate()); });
    layout->addWidget(templateButton_);
    return new Glass(content);
}

QPushButton *PlaybooksWorkspace::saveButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Save changes"), parent);
    button->setObjectName(QStringLiteral("savePlaybook"));
    setButtonVariant(button, ButtonVariant::filled);
    connect(button, &QPushButton::clicked, this, [this] { startDetached(save()); });
    // The editor has two such buttons, in its head and its footer; the list lets rebuild enable
    // and relabel them together.
    saveButtons_.push_back(button);
    return button;
}

QWidget *PlaybooksWorkspace::buildEditorPanel()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *head = new QHBoxLayout;
    header_ = new StyledText(QString(), TextRole::titleLarge);
    header_->setObjectName(QStringLiteral("playbookHeader"));
    header_->setMaxLines(2);
    head->addWidget(header_, 1);
    head->addWidget(saveButton(content), 0, Qt::AlignTop);
    layout->addLayout(head);
    description_ = mutedText(QString(), TextRole::bodyMedium);
    description_->setMaxLines(3);
    layout->addWidget(description_);

    auto *pillRow = new QHBoxLayout;
    pillRow->setSpacing(8);
    const QStringList names{QStringLiteral("Setup"), QStringLiteral("Review checklist"),
                            QStringLiteral("Linked trades")};
    for (int i = 0; i < names.size(); ++i) {
        auto *pill = new QPushButton(names[i], content);
        pill->setObjectName(QStringLiteral("playbookTab"));
        pill->setCheckable(true);
        setButtonVariant(pill, ButtonVariant::chip);
        // The pill's number is its tab's index, so the names above must stay in the order in which
        // the pages are added to tabs_.
        connect(pill, &QPushButton::clicked, this, [this, i] { setTab(i); });
        pills_.push_back(pill);
        pillRow->addWidget(pill);
    }
    pillRow->addStretch();
    version_ = mutedText(QString());
    version_->setObjectName(QStringLiteral("playbookVersion"));
    pillRow->addWidget(version_);
    layout->addLayout(pillRow);

    tabs_ = new QStackedWidget(content);
    tabs_->addWidget(buildSetupTab());
    tabs_->addWidget(buildChecklistTab());
    tabs_->addWidget(buildLinkedTab());
    layout->addWidget(tabs_);

    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    layout->addWidget(new Divider(Qt::Horizontal, 8));
    auto *footer = new QHBoxLayout;
    footerStatus_ = mutedText(QString());
    footerStatus_->setObjectName(QStringLiteral("playbookStatus"));
    footer->addWidget(footerStatus_, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), content);
    setButtonVariant(cancel_, ButtonVariant::text);
    // Reloads the selected record, which throws away the edits; with none selected it clears the
    // form. No question is asked here.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        choose(state_.selected);
        rebuild();
    });
    footer->addWidget(cancel_);
    footer->addWidget(saveButton(content));
    layout->addLayout(footer);
    return new Glass(content);
}

QWidget *PlaybooksWorkspace::buildSetupTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(16);
    nameCounter_ = mutedText(QString());
    layout->addWidget(fieldBlock(QStringLiteral("Playbook name"), state_.nameField, nameCounter_));
    descriptionCounter_ = mutedText(QString());
    const int line = state_.descriptionField->fontMetrics().lineSpacing();
    // Gives room for two to four lines plus 16 pixels: with a line of 17 the field is 50 to 84
    // pixels high.
    state_.descriptionField->setMinimumHeight(2 * line + 16);
    state_.descriptionField->setMaximumHeight(4 * line + 16);
    state_.descriptionField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(
        fieldBlock(QStringLiteral("Setup description"), state_.descriptionField, descriptionCounter_));
    layout->addStretch();
    return page;
}

QWidget *PlaybooksWorkspace::buildChecklistTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    // Has its own layout so that rebuildChecklist can clear the rows without touching the add
    // button and the prompts below.
    checklistRows_ = new QVBoxLayout;
    checklistRows_->setSpacing(4);
    layout->addLayout(checklistRows_);
    addItem_ = new QPushButton(materialIcon(QStringLiteral("add")), QStringLiteral("Add item"), page);
    setButtonVariant(addItem_, ButtonVariant::outlined);
    connect(addItem_, &QPushButton::clicked, this, [this] { startDetached(item()); });
    layout->addWidget(addItem_, 0, Qt::AlignLeft);
    layout->addWidget(new Divider(Qt::Horizontal, 16));

    // Starts side by side; arrange turns it into a column when the tab area is narrow.
    promptsRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    promptsRow_->setSpacing(24);
    auto *prompts = new QWidget;
    auto *promptsLayout = new QVBoxLayout(prompts);
    promptsLayout->setContentsMargins(0, 0, 0, 0);
    promptsLayout->setSpacing(12);
    promptsLayout->addWidget(new StyledText(QStringLiteral("Reflection prompts"), TextRole::titleMedium));
    promptsLayout->addWidget(fieldBlock(QStringLiteral("Entry prompt"), state_.entryPromptField, nullptr));
    promptsLayout->addWidget(
        fieldBlock(QStringLiteral("Reflection prompt"), state_.lessonPromptField, nullptr));
    promptsRow_->addWidget(prompts, 1, Qt::AlignTop);
    auto *tags = new QWidget;
    auto *tagsLayout = new QVBoxLayout(tags);
    tagsLayout->setContentsMargins(0, 0, 0, 0);
    tagsLayout->setSpacing(12);
    tagsLayout->addWidget(new StyledText(QStringLiteral("Suggested tags"), TextRole::titleMedium));
    tagsLayout->addWidget(state_.tagsField);
    // A widget and not a bare layout, so that rebuildChips can hide the whole row when there are
    // no tags.
    chips_ = new QWidget;
    auto *chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(6);
    tagsLayout->addWidget(chips_);
    tagsLayout->addStretch();
    promptsRow_->addWidget(tags, 1, Qt::AlignTop);
    layout->addLayout(promptsRow_);
    layout->addWidget(new Divider(Qt::Horizontal, 16));

    previewRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    previewRow_->setSpacing(24);
    previewText_ = new StyledText(
        QStringLiteral("Your playbook records your process. Mark each item during trade review."),
        TextRole::bodyMedium);
    setTone(previewText_, PaletteRole::muted);
    previewRow_->addWidget(previewText_, 1, Qt::AlignTop);
    auto *box = new QWidget;
    preview_ = new QVBoxLayout(box);
    preview_->setContentsMargins(0, 0, 0, 0);
    preview_->setSpacing(8);
    previewRow_->addWidget(new Glass(box), 1);
    layout->addLayout(previewRow_);
    return page;
}

QWidget *PlaybooksWorkspace::buildLinkedTab()
{
    auto *page = new QWidget;
    // Left empty here; rebuildLinked fills it when the tab is shown.
    linked_ = new QVBoxLayout(page);
    linked_->setContentsMargins(0, 8, 0, 0);
    linked_->setSpacing(4);
    return page;
}

// ---- keeping the widgets up to date

void PlaybooksWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void PlaybooksWorkspace::arrange()
{
    const bool wide = width() > kWideAbove;
    columns_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // A fixed width sets both the minimum and the maximum, so the narrow case has to release both
    // for the list to span the page.
    if (wide)
        listPanel_->setFixedWidth(kListWidth);
    else
        listPanel_->setMaximumWidth(QWIDGETSIZE_MAX), listPanel_->setMinimumWidth(0);
    const int section = tabs_->width();
    const bool sectionWide = section > kSectionWideAbove;
    promptsRow_->setDirection(sectionWide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    previewRow_->setDirection(sectionWide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The explanation is dropped in the narrow layout, which leaves the preview box alone in its
    // row.
    previewText_->setVisible(sectionWide);
}

// Typing makes the name error of the last save out of date once a name is there.
void PlaybooksWorkspace::edited()
{
    // Other errors stay while the user types; they concern the request and not the name.
    if (state_.error == kNameMissing && !state_.nameField->text().trimmed().isEmpty()) state_.error.reset();
    rebuild();
}

void PlaybooksWorkspace::rebuild()
{
    // Whatever changed the editor (typing, the checklist, a template), the saved notice is out of
    // date once the editor differs from what was saved.
    if (state_.notice == kPlaybookSaved && dirty()) state_.notice.reset();
    // Until the documents are loaded, saving and templates stay disabled, and rebuildNotices says
    // why.
    const bool loaded = controller_.documents().loaded();
    const bool canSave = !state_.saving && loaded;
    const QString name = state_.nameField->text();
    header_->setText(name.isEmpty() ? QStringLiteral("New playbook") : name);
    const QString description = state_.descriptionField->toPlainText();
    description_->setText(description.isEmpty() ? QStringLiteral("Define the process you want to repeat.")
                                                : description);
    for (int i = 0; i < int(pills_.size()); ++i)
        pills_[std::size_t(i)]->setChecked(i == state_.tab);
    // Shown as version 1 for a new playbook or a record without a revision.
    const QString revision = state_.selected && state_.selected->contains("revision")
                                 ? textUnder(*state_.selected, "revision")
                                 : QStringLiteral("1");
    version_->setText(QStringLiteral("Version ") + revision +
                      QStringLiteral(" / Changes apply to future assignments"));
    tabs_->setCurrentIndex(state_.tab);
    // The tabs stack as high as the shown tab, not the tallest one.
    for (int i = 0; i < tabs_->count(); ++i) {
        const auto policy = i == state_.tab ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        // An ignored size policy takes the hidden pages out of the stack's height.
        tabs_->widget(i)->setSizePolicy(policy, policy);
    }
    // Counts the text as typed, including spaces that the save trims from the name.
    nameCounter_->setText(QStringLiteral("%1/%2").arg(name.size()).arg(kNameLimit));
    descriptionCounter_->setText(QStringLiteral("%1/%2").arg(description.size()).arg(kDescriptionLimit));
    for (QPushButton *button : saveButtons_) {
        button->setEnabled(canSave);
        button->setText(state_.saving ? QStringLiteral("Saving…") : QStringLiteral("Save changes"));
    }
    templateButton_->setEnabled(canSave);
    cancel_->setEnabled(!state_.saving);
    // Disabled at the limit itself: with kMaxChecklistItems items there is no room for another.
    addItem_->setEnabled(!state_.saving && int(state_.checklist.size()) < kMaxChecklistItems);
    // A playbook that was never stored is not "Saved", however empty it is.
    footerStatus_->setText(dirty()           ? QStringLiteral("Unsaved changes")
                           : state_.selected ? QStringLiteral("Saved")
                                             : QString());
    rebuildList();
    rebuildChecklist();
    rebuildChips();
    rebuildPreview();
    // Skipped while the tab is hidden; setTab ends in rebuild, so the list is made when the tab is
    // opened.
    if (state_.tab == 2) rebuildLinked();
    rebuildNotices();
    // Comes last, so that the layout directions and the preview text's visibility are set on the
    // contents just built.
    arrange();
}

void PlaybooksWorkspace::rebuildList()
{
    retireLayoutItems(cards_);
    const auto &playbooks = controller_.documents().playbooks();
    if (playbooks.empty()) {
        cards_->addWidget(
            mutedText(QStringLiteral("Your process starts with a playbook."), TextRole::bodyMedium));
        return;
    }
    const QString selectedId = state_.selected ? textUnder(*state_.selected, "id") : QString();
    for (const auto &record : playbooks) {
        if (isArchivedPlaybook(record)) continue;
        const boost::json::object &source = documentFields(record);
        const std::size_t items = playbookChecklistCount(record);
        const QString detail =
            QString::number(items) + QStringLiteral(" checklist items / v") + textUnder(record, "revision");
        // An empty ID matches nothing; otherwise records without one would each look selected
        // while the editor holds an unsaved playbook.
        const bool selected = !selectedId.isEmpty() && textUnder(record, "id") == selectedId;
        auto *card = new PlaybookCard(textUnder(source, "name"), detail, selected);
        // The record is copied into the click handler, so the card does not depend on the list
        // staying in place.
        connect(card, &QPushButton::clicked, this, [this, record] { startDetached(select(record)); });
        cards_->addWidget(card);
    }
}

void PlaybooksWorkspace::rebuildChecklist()
{
    retireLayoutItems(checklistRows_);
    for (int i = 0; i < int(state_.checklist.size()); ++i) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("checklistRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(12);
        layout->addWidget(new IconView(QStringLiteral("checklist"), 18, PaletteRole::muted));
        auto *text =
            new StyledText(textUnder(state_.checklist[std::size_t(i)], "text"), TextRole::bodyMedium);
        layout->addWidget(text, 1);
        auto *edit = new QPushButton(QStringLiteral("Edit item"));
        setButtonVariant(edit, ButtonVariant::text);
        edit->setEnabled(!state_.saving);
        // The position captured here stays right because adding, editing or removing an item
        // rebuilds the rows.
        connect(edit, &QPushButton::clicked, this, [this, i] { startDetached(item(i)); });
        layout->addWidget(edit);
        auto *remove = new QPushButton(QStringLiteral("Remove item"));
        setButtonVariant(remove, ButtonVariant::text);
        remove->setEnabled(!state_.saving);
        connect(remove, &QPushButton::clicked, this, [this, i] { removeItem(i); });
        layout->addWidget(remove);
        checklistRows_->addWidget(row);
    }
}

void PlaybooksWorkspace::rebuildChips()
{
    QLayout *row = chips_->layout();
    retireLayoutItems(row);
    // Split the same way as in save, so the chips show the tags that would be stored.
    const QStringList tags = splitTags(state_.tagsField->text());
    for (const QString &tag : tags) {
        auto *chip = new QLabel(tag);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setFont(appFont(12));
        chip->setContentsMargins(8, 2, 8, 2);
        chip->setStyleSheet(
            QStringLiteral("QLabel#tagChip { border: 1px solid palette(mid); border-radius: 10px; }"));
        row->addWidget(chip);
    }
    // The stretch was cleared with the chips, so it is put back to keep them on the left.
    static_cast<QHBoxLayout *>(row)->addStretch();
    chips_->setVisible(!tags.isEmpty());
}

void PlaybooksWorkspace::rebuildPreview()
{
    retireLayoutItems(preview_);
    auto *head = new QHBoxLayout;
    head->addWidget(new StyledText(QStringLiteral("In a trade review"), TextRole::titleMedium), 1);
    head->addWidget(mutedText(QStringLiteral("Preview")));
    preview_->addLayout(head);
    // Five items show the first three, two items show both.
    const int shown = std::min(int(state_.checklist.size()), kPreviewItems);
    for (int i = 0; i < shown; ++i) {
        auto *row = new QHBoxLayout;
        auto *box = new QCheckBox;
        // An illustration of the review form, not an input.
        box->setEnabled(false);
        row->addWidget(box);
        row->addWidget(
            new StyledText(textUnder(state_.checklist[std::size_t(i)], "text"), TextRole::bodyMedium), 1);
        row->addWidget(mutedText(QStringLiteral("Unanswered")));
        preview_->addLayout(row);
    }
}

void PlaybooksWorkspace::rebuildLinked()
{
    // The rows depend on the journal document and the playbook's key, and on nothing in the draft.
    // While both are unchanged the rows are kept, so typing does not search the journal again. The
    // address is only compared, not followed.
    const std::pair<const void *, QString> built{controller_.journalData().journal().get(), selectedKey()};
    if (linkedBuilt_ == built) return;
    linkedBuilt_ = built;
    retireLayoutItems(linked_);
    // No playbook selected means no links, with the same hint as for a playbook that no trade
    // uses.
    const TradeList trades =
        state_.selected ? linkedTrades(controller_.journalData(), built.second) : TradeList{};
    if (trades.empty()) {
        linked_->addWidget(mutedText(
            QStringLiteral("Assign this playbook in a trade review to link it here."), TextRole::bodyMedium));
        return;
    }
    for (const TradeRecord *record : trades) {
        const TradeRecord &trade = *record;
        auto *row = new LayoutButton;
        row->setObjectName(QStringLiteral("linkedTrade"));
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *symbol = new StyledText(textUnder(trade, "symbol"), TextRole::bodyMedium);
        // As on the cards, the labels let the click through to the row.
        symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(symbol);
        auto *date = mutedText(tradeDate(valueOrNull(trade, "closed_at")));
        date->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(date);
        layout->addLayout(texts, 1);
        auto *badge = new ReviewBadge(trade);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(badge);
        // The row holds its trade (and so the journal answer) until it is built again.
        connect(row, &QPushButton::clicked, this,
                [this, trade = keep(trades.owner, trade)] { startDetached(openLinkedTrade(*trade)); });
        linked_->addWidget(row);
    }
}

void PlaybooksWorkspace::rebuildNotices()
{
    retireLayoutItems(notices_);
    // The error goes first because revealOutcome scrolls to the first notice.
    if (state_.error) notices_->addWidget(new Notice(*state_.error, true));
    if (state_.notice) notices_->addWidget(new Notice(*state_.notice));
    // Checked on each rebuild, so this notice goes away by itself once the documents are loaded.
    if (!controller_.documents().loaded())
        notices_->addWidget(
            new Notice(QStringLiteral("Playbook storage is unavailable. Try refreshing your connection.")));
}

} // namespace ambrel
