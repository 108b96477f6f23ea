/*
 * Shows the process questions of a trade's assigned playbook with their answers, and a menu for
 * assigning another playbook. refresh() takes in the current data and redraws; clicks travel the
 * other way, changing answers_ or emitting a signal, and do not redraw by themselves. Rows and
 * menu entries are rebuilt only when a text key made from their data differs from the last one,
 * while the surrounding labels live as long as the widget.
 */
#include "journal/trade_checklist.h"

#include "core/formatting.h"
#include "core/trade_records.h"
#include "core/workspace_records.h"
#include "journal/trade_detail_parts.h"
#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/serialize.hpp>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ambrel {

using namespace trade_detail_parts;

namespace {

// A check box whose clicks only report: the review moves the answer on and sets the box itself.
class AnswerBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls this on a click to move the box on. Doing nothing keeps the box at the state
    // refreshRows() gave it, while clicked is still emitted.
    void nextCheckState() override {}
};

} // namespace

TradeChecklist::TradeChecklist(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("processCheck"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    processHeading_ = new QHBoxLayout;
    processHeading_->addWidget(new StyledText(QStringLiteral("Process check"), TextRole::titleMedium));
    processHeading_->addStretch();
    playbookMenu_ = new QPushButton;
    playbookMenu_->setObjectName(QStringLiteral("playbookMenu"));
    playbookMenu_->setToolTip(QStringLiteral("Assign playbook"));
    setButtonVariant(playbookMenu_, ButtonVariant::text);
    setTone(playbookMenu_, PaletteRole::accent);
    playbookMenu_->setMenu(new QMenu(playbookMenu_));
    processHeading_->addWidget(playbookMenu_);
    box->addLayout(processHeading_);
    version_ = new StyledText(QString(), TextRole::bodySmall);
    setTone(version_, PaletteRole::muted);
    box->addWidget(version_);
    emptyChecklist_ =
        new StyledText(QStringLiteral("Assign a playbook to review your process."), TextRole::bodySmall);
    setTone(emptyChecklist_, PaletteRole::muted);
    box->addWidget(emptyChecklist_);
    checklist_ = new QVBoxLayout;
    checklist_->setSpacing(2);
    box->addLayout(checklist_);
    confirmed_ = new StyledText(QString(), TextRole::bodySmall);
    confirmed_->setObjectName(QStringLiteral("checklistConfirmed"));
    setTone(confirmed_, PaletteRole::muted);
    box->addWidget(confirmed_);
}

// Steps from no answer to false, then true, then back to JSON null, which is what the returned
// nullptr becomes. A value of another type also goes to null.
boost::json::value TradeChecklist::nextAnswer(const boost::json::value *answer)
{
    if (!answer || answer->is_null()) return false;
    if (answer->is_bool() && !answer->get_bool()) return true;
    return nullptr;
}

void TradeChecklist::cycleAnswer(const QString &itemId)
{
    // Checked again here although the box is disabled in these states, because the call arrives
    // through a timer and the state may have changed since the click.
    if (readOnly_ || busy_) return;
    const std::string key = utf8(itemId);
    // The right side is evaluated first, so the lookup sees the old answer before answers_[key]
    // can add an entry and move the others in memory.
    answers_[key] = nextAnswer(recordValue(answers_, key));
    emit answersChanged();
}

void TradeChecklist::refresh(const std::optional<boost::json::object> &shot,
                             const std::vector<boost::json::object> &playbooks, bool workspaceLoaded,
                             bool busy, bool readOnly)
{
    // Both flags are stored first because the two refresh helpers and the rows' boxes read them.
    busy_ = busy;
    readOnly_ = readOnly;
    refreshPlaybookMenu(shot, playbooks, !readOnly && workspaceLoaded);
    const boost::json::object &document = orEmpty(shot ? snapshotDocument(*shot) : nullptr);
    version_->setVisible(shot.has_value());
    if (shot)
        version_->setText(textUnder(document, "name") + QStringLiteral(" / saved version ") +
                          textUnder(*shot, "revision"));
    refreshRows(shot);
}

void TradeChecklist::refreshRows(const std::optional<boost::json::object> &shot)
{
    const RefsOf<boost::json::object> items = shot ? snapshotChecklist(*shot) : RefsOf<boost::json::object>();
    emptyChecklist_->setVisible(items.empty());
    confirmed_->setVisible(!items.empty());
    int confirmed = 0;
    // Only a true answer counts as confirmed: with true, false and null the label says 1.
    for (const auto &entry : answers_)
        if (entry.value().is_bool() && entry.value().get_bool()) ++confirmed;
    confirmed_->setText(QStringLiteral("Self-reported / ") + QString::number(confirmed) +
                        QStringLiteral(" confirmed"));

    // Keeps the existing rows, and with them the keyboard focus, when a refresh brings nothing
    // new. The busy mark is part of the key because the boxes are enabled or disabled as they are
    // built.
    const QString key = QString::fromStdString(boost::json::serialize(answers_)) +
                        (shot ? QString::fromStdString(boost::json::serialize(*shot)) : QString()) +
                        (busy_ ? QStringLiteral("|busy") : QString());
    if (key == checklistShown_) return;
    checklistShown_ = key;
    retireLayoutItems(checklist_);
    for (const boost::json::object *listed : items) {
        const boost::json::object &item = *listed;
        const QString id = textUnder(item, "id");
        const boost::json::value *answer = recordValue(answers_, utf8(id));
        const bool unanswered = !answer;
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto *box = new AnswerBox;
        box->setObjectName(QStringLiteral("checklistItem"));
        box->setAccessibleName(id);
        box->setTristate(true);
        // The half-checked state stands for a missing answer, so it can be told from a false one,
        // which shows as unchecked.
        box->setCheckState(unanswered
                               ? Qt::PartiallyChecked
                               : (answer->is_bool() && answer->get_bool() ? Qt::Checked : Qt::Unchecked));
        box->setEnabled(!readOnly_ && !busy_);
        // The zero timer lets the click finish first, since answersChanged may lead to a rebuild
        // that removes this very box. The id is captured by value because the item it came from
        // may be replaced by then, and passing this as context cancels the call if the checklist
        // is destroyed.
        connect(box, &QCheckBox::clicked, this,
                [this, id] { QTimer::singleShot(0, this, [this, id] { cycleAnswer(id); }); });
        layout->addWidget(box, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new StyledText(textUnder(item, "text"), TextRole::bodyMedium));
        // The subtitle keeps its place once answered, so the rows below do not move under the pointer.
        auto *hint = new StyledText(QStringLiteral("Unanswered"), TextRole::bodySmall);
        setTone(hint, PaletteRole::muted);
        QSizePolicy kept = hint->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        hint->setSizePolicy(kept);
        hint->setVisible(unanswered);
        texts->addWidget(hint);
        layout->addLayout(texts, 1);
        checklist_->addWidget(row);
    }
}

void TradeChecklist::refreshPlaybookMenu(const std::optional<boost::json::object> &shot,
                                         const std::vector<boost::json::object> &playbooks, bool shown)
{
    playbookMenu_->setVisible(shown);
    // Set on each refresh, outside the key below, so a change of busy does not need new menu
    // entries.
    playbookMenu_->setEnabled(!busy_);
    playbookMenu_->setText(shot ? QStringLiteral("v") + textUnder(*shot, "revision")
                                : QStringLiteral("Assign playbook"));
    if (!shown) return;
    // Revision, document key and name of each playbook go into the key, one line per record, so a
    // renamed or newly saved playbook rebuilds the menu.
    QString key;
    for (const boost::json::object &record : playbooks)
        key += QString::fromStdString(boost::json::serialize(valueOrNull(record, "revision"))) +
               textUnder(record, "document_key") + textUnder(documentFields(record), "name") +
               QLatin1Char('\n');
    if (key == menuShown_) return;
    menuShown_ = key;
    QMenu *menu = playbookMenu_->menu();
    menu->clear();
    // After the menu has closed: assigning rebuilds these entries.
    connectAfterMenuCloses(menu->addAction(QStringLiteral("No playbook")), this,
                           [this] { emit playbookChosen(std::nullopt); });
    for (const boost::json::object &record : playbooks) {
        if (isArchivedPlaybook(record)) continue;
        const boost::json::object &document = documentFields(record);
        const QString documentKey = textUnder(record, "document_key");
        // The document key is captured by value, as the record belongs to the caller's list and
        // may be gone when the entry is chosen. The label goes through mnemonicSafe() because a
        // menu reads an ampersand in a name as a shortcut mark.
        connectAfterMenuCloses(
            menu->addAction(mnemonicSafe(textUnder(document, "name") + QStringLiteral(" / v") +
                                         textUnder(record, "revision"))),
            this, [this, documentKey] { emit playbookChosen(documentKey); });
    }
}

} // namespace ambrel
