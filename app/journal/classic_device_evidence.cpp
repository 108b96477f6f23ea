/*
 * Shows one trade's charts and a card of its notes, both fed from a single note store. readScope
 * looks for the store handed down by the surroundings; when there is none and the widget has been
 * placed, openOwnStore loads one in the background. Changes of store, trade or notes end in
 * refreshView, which passes the store to the charts, enables the buttons, rebuilds the note list
 * and shows an error. Only an own store is reloaded by the timer and freed by this widget.
 */
#include "journal/classic_device_evidence.h"

#include "core/api.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/note_composer.h"
#include "journal/note_view.h"
#include "journal/trade_notes_scope.h"
#include "journal/trade_snapshot_panel.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {
ClassicDeviceEvidenceState::ClassicDeviceEvidenceState(TradeSnapshotPanel &panel)
    : QWidget(&panel), panel_(panel)
{
    setObjectName(QStringLiteral("classicDeviceEvidence"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    charts_ = new TradeSnapshotPanel(panel.journalData(), panel.session(), panel.requests(), panel.api(),
                                     panel.trade(), true, std::nullopt, nullptr, false, panel.timing(), this);
    column->addWidget(charts_);

    auto *card = new QWidget;
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->addWidget(new StyledText(QStringLiteral("Trade notes"), TextRole::titleMedium, card), 1);
    record_ = new QPushButton(materialIcon(QStringLiteral("mic")), QStringLiteral("Record voice note"), card);
    write_ = new QPushButton(materialIcon(QStringLiteral("edit_note")), QStringLiteral("Add note"), card);
    for (QPushButton *button : {record_, write_}) {
        setButtonVariant(button, ButtonVariant::outlined);
        header->addWidget(button);
    }
    connect(record_, &QPushButton::clicked, this, [this] { startDetached(compose(true)); });
    connect(write_, &QPushButton::clicked, this, [this] { startDetached(compose(false)); });
    cardColumn->addLayout(header);
    noteList_ = new QVBoxLayout;
    noteList_->setSpacing(8);
    cardColumn->addLayout(noteList_);
    errorText_ = new StyledText(QString(), TextRole::bodySmall, card);
    errorText_->setObjectName(QStringLiteral("tradeNotesError"));
    setTone(errorText_, PaletteRole::negative);
    cardColumn->addWidget(errorText_);
    column->addWidget(new Glass(card));

    // Only the interval is set here. The timer is started by openOwnStore, so it stays idle while
    // a store from the scope is in use.
    refreshTimer_.setInterval(panel.timing().notesRefresh);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        if (ownStore_) startDetached(ownStore_->refresh());
    });
    // The charts get the new trade first; refreshView then picks the notes again, since the list
    // is filtered by the panel's trade.
    connect(&panel_, &TradeSnapshotPanel::fieldsChanged, this, [this] {
        charts_->setTrade(panel_.trade());
        refreshView();
    });
    // With placed_ still false this first call can take up a scope's store but cannot open one of
    // its own.
    readScope();
    // A view is often made first and placed under its scope right after: the own store is opened
    // only once the event loop has turned, with the scope read again then.
    QTimer::singleShot(0, this, [this] {
        // From here on a missing scope counts as a real answer. showEvent sets the same flag,
        // whichever of the two comes first.
        placed_ = true;
        readScope();
    });
}

ClassicDeviceEvidenceState::~ClassicDeviceEvidenceState()
{
    refreshTimer_.stop();
    if (ownStore_) {
        // Disconnected before dispose, so a change signal sent while the store shuts down cannot
        // reach refreshView on a half-destroyed widget.
        disconnect(ownStore_, nullptr, this, nullptr);
        ownStore_->dispose();
        delete ownStore_;
    }
}

DeviceNotes *ClassicDeviceEvidenceState::store() const
{
    // scopeStore_ is a QPointer: once the scope's store is destroyed it reads as null and the own
    // store, if one was opened, takes over.
    if (scopeStore_) return scopeStore_;
    return ownStore_;
}

void ClassicDeviceEvidenceState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The panel may have been placed under the scope after it was made.
    placed_ = true;
    readScope();
}

void ClassicDeviceEvidenceState::readScope()
{
    scopeStore_ = TradeNotesScope::of(this, &ClassicDeviceEvidenceState::readScope);
    if (placed_ && !scopeStore_ && !ownStore_ && !opening_) startDetached(openOwnStore());
    refreshView();
}

QCoro::Task<> ClassicDeviceEvidenceState::openOwnStore()
{
    // Set before the first wait, so a readScope call that arrives while the folder or the notes
    // are loading does not start a second store.
    opening_ = true;
    // The widget can be deleted during either co_await. After each one this pointer is tested
    // before a member is touched.
    QPointer<ClassicDeviceEvidenceState> self(this);
    try {
        const std::optional<QString> userId = panel_.session().userId();
        // Being signed out goes the same way as a failed request: the handler below shows the
        // generic message.
        if (!userId) throw ApiFailure(kGenericFailure);
        const QString folder = co_await DeviceNotes::directory(panel_.api().baseText(), *userId);
        if (!self) co_return;
        auto opened = std::make_unique<DeviceNotes>(folder);
        co_await opened->refresh();
        // A scope may have turned up during the load. Its store wins, so the one just opened is
        // disposed here and freed by its unique_ptr.
        if (!self || scopeStore_) {
            opened->dispose();
            co_return;
        }
        // Ownership passes from the unique_ptr to the raw member; the destructor deletes it.
        ownStore_ = opened.release();
        connect(ownStore_, &DeviceNotes::changed, this, &ClassicDeviceEvidenceState::refreshView);
        refreshTimer_.start();
        // The first load finished before the signal was connected, so its notes need this explicit
        // redraw.
        refreshView();
    } catch (const ApiFailure &failure) {
        if (!self) co_return;
        error_ = failure.message;
        refreshView();
    } catch (...) {
        if (!self) co_return;
        error_ = kGenericFailure;
        refreshView();
    }
}

QCoro::Task<> ClassicDeviceEvidenceState::compose(bool record)
{
    // The store is looked up at the click, not when the button was made, because it can change in
    // between.
    DeviceNotes *notes = store();
    if (!notes) co_return;
    co_await composeTradeNote(this, *notes, panel_.trade(), std::nullopt, record);
}

void ClassicDeviceEvidenceState::refreshView()
{
    DeviceNotes *notes = store();
    charts_->setNotes(notes);
    record_->setEnabled(notes != nullptr);
    write_->setEnabled(notes != nullptr);
    fillNotes(notes);
    // An error from opening the own store comes first; the store's own error shows only while
    // error_ is empty.
    std::optional<QString> shownError = error_;
    if (!shownError && notes) shownError = notes->error();
    errorText_->setText(shownError.value_or(QString()));
    errorText_->setVisible(shownError.has_value());
}

// One view per text or audio note, kept by note id so a playing recording survives every rebuild.
void ClassicDeviceEvidenceState::fillNotes(DeviceNotes *notes)
{
    // Views made for another store are not kept.
    if (notes != viewsStore_) {
        // A view's form carries a pointer to its store, so views cannot move to another one. They
        // are hidden at once because deleteLater waits for the event loop.
        for (LocalNoteViewState *view : std::as_const(noteViews_)) {
            view->hide();
            view->deleteLater();
        }
        noteViews_.clear();
        viewsStore_ = notes;
    }
    QMap<QString, LocalNoteViewState *> kept;
    // Deleting a layout item leaves its widget alive, so the views can be laid out again in the
    // new order.
    while (QLayoutItem *item = noteList_->takeAt(0))
        delete item;
    if (notes) {
        for (const NoteRecord &note : notes->forTrade(panel_.trade())) {
            if (!textIs(*note, "kind", u"text") && !textIs(*note, "kind", u"audio")) continue;
            const QString id = recordText(*note, "id").value_or(QString());
            const LocalNoteView form{notes, *note, false, false};
            // take removes the view from the old map, so what remains after the loop belongs to
            // notes that are gone. With views a, b, c and notes b, d, view b is reused, d is made,
            // and a and c are removed below.
            LocalNoteViewState *view = noteViews_.take(id);
            if (view)
                view->update(form);
            else
                view = new LocalNoteViewState(form, this);
            kept.insert(id, view);
            noteList_->addWidget(view);
        }
    }
    for (LocalNoteViewState *gone : std::as_const(noteViews_)) {
        gone->hide();
        gone->deleteLater();
    }
    noteViews_ = std::move(kept);
}

} // namespace ambrel
