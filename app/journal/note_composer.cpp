/*
 * Lets a user type or record a note for one trade and keeps it in the device's notes store.
 * composeTradeNote() opens a dialog around a body widget that owns the note, the flags, the
 * recorder and the player. Buttons start coroutines on that widget; they change the flags and
 * note_, then call refreshView(), which redraws and emits changed so that the dialog can fit its
 * height. Drafts of new notes are written while the user works, and save() writes the version
 * marked as saved. The dialog closes through leave() or save(), which end in close() and its
 * closeRequested signal. Coroutines hold a QPointer to the widget and test it after waiting,
 * because the widget may be gone by then.
 */
#include "journal/note_composer.h"

#include "core/api.h"
#include "core/json.h"
#include "core/note_fields.h"
#include "core/tasks.h"
#include "journal/voice_typing.h"
#include "platform/audio_player.h"
#include "platform/audio_recorder.h"
#include "platform/plugin.h"
#include "platform/plugin_registry.h"
#include "ui/dialogs.h"
#include "ui/fonts.h"
#include "ui/note_text_field.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

const QString kAllowMicrophone =
    QStringLiteral("Allow microphone access in device settings, or type a note.");
// stop() shows this when the recorder returns no path, or the file at that path is missing or
// empty.
const QString kNoAudio = QStringLiteral("No audio was captured. Try recording again.");
// save() shows this when the note names a recording that hasRecording() does not find, so a note
// is not marked saved without its audio.
const QString kNoRecordingFile =
    QStringLiteral("No recording file was saved. Record again or discard this draft.");
const QString kDraftFailed = QStringLiteral("Draft could not save locally. Keep this window open and retry.");
const QString kListenFailed = QStringLiteral("This recording could not play.");
constexpr int kDialogWidth = 460;
constexpr int kDialogMaxHeight = 660;

// Works on a copy. note_ does not follow the field on each keystroke, so code that writes the note
// passes it through here first to pick up the current text.
boost::json::object withText(boost::json::object note, const QString &text)
{
    note["text"] = text.toStdString();
    return note;
}

// A non-empty file in the store's folder; false for a name the store refuses.
bool hasRecording(const DeviceNotes &notes, const QString &name)
{
    try {
        const QFileInfo file(notes.file(name));
        return file.isFile() && file.size() > 0;
    } catch (const ApiFailure &) {
        return false;
    }
}

// Released from the event loop, so an operation that is still running on it
// finishes first; the recorder and player stop when they go.
template <typename T> std::shared_ptr<T> later(std::unique_ptr<T> object)
{
    return std::shared_ptr<T>(object.release(), [](T *held) { held->deleteLater(); });
}

StyledText *mutedLine(const QString &text, QWidget *parent)
{
    auto *line = new StyledText(text, TextRole::bodySmall, parent);
    setTone(line, PaletteRole::muted);
    return line;
}

// The dialog around the composer: escape and the window's close button run `leave` instead of closing.
class NoteComposerDialog : public QDialog {
public:
    // The state widget starts without a parent; setWidget() hands it to the scroll area, which
    // then owns it. Its action row is moved out into the dialog's own layout, yet the state keeps
    // its pointer and goes on showing, hiding and enabling the buttons from refreshView().
    NoteComposerDialog(LocalNoteComposer composer, NoteComposerTiming timing, QWidget *parent)
        : QDialog(parent)
    {
        setObjectName(QStringLiteral("noteComposerDialog"));
        setWindowModality(Qt::WindowModal);
        setFixedWidth(kDialogWidth);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName(QStringLiteral("noteComposerScroll"));
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        state_ = new LocalNoteComposerState(std::move(composer), std::move(timing));
        scroll_->setWidget(state_);
        layout->addWidget(scroll_, 1);
        // The buttons stay in sight below the body, which alone scrolls.
        QWidget *actions = state_->actionsBar();
        actions->setParent(this);
        actions->setContentsMargins(24, 12, 24, 20);
        layout->addWidget(actions);
        state_->installEventFilter(this);
        setWindowTitle(state_->title());
        connect(state_, &LocalNoteComposerState::closeRequested, this, &QDialog::accept);
        // The body changes with the state; the dialog follows its height up to its limit, then scrolls.
        connect(state_, &LocalNoteComposerState::changed, this,
                [this] { QTimer::singleShot(0, this, &NoteComposerDialog::fitHeight); });
        fitHeight();
    }

    void fitHeight()
    {
        const QScreen *display = screen();
        // The limit is the smaller of 660 and nine tenths of the usable screen height: 700 pixels
        // give 630, while 900 give 810 and so 660.
        const int limit = std::min(kDialogMaxHeight, display ? display->availableGeometry().height() * 9 / 10
                                                             : kDialogMaxHeight);
        QWidget *actions = state_->actionsBar();
        // The action row no longer counts in the body's size hint, so its height is added here.
        // isVisibleTo() also answers properly before the dialog is shown, which the call from the
        // constructor needs.
        const int wanted =
            state_->sizeHint().height() + (actions->isVisibleTo(this) ? actions->sizeHint().height() : 0);
        const int height = std::min(wanted, limit);
        if (height != this->height()) resize(kDialogWidth, height);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A field that grows asks its layout again: the dialog grows with it.
        if (watched == state_ && event->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, &NoteComposerDialog::fitHeight);
        return QDialog::eventFilter(watched, event);
    }

    // Does not call QDialog::reject(): leave() may have to stop a recording, cancel a wait or
    // write the draft first, and the dialog stays open if that write fails.
    void reject() override { startDetached(state_->leave()); }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // close() sets closed_ before it emits closeRequested, so close events are held back only
        // until the state has finished its work.
        if (state_->closed()) return QDialog::closeEvent(event);
        event->ignore();
        startDetached(state_->leave());
    }

private:
    LocalNoteComposerState *state_;
    QScrollArea *scroll_;
};

} // namespace

LocalNoteComposerState::LocalNoteComposerState(LocalNoteComposer composer, NoteComposerTiming timing,
                                               QWidget *parent)
    : QWidget(parent), notes_(composer.notes), trade_(std::move(composer.trade)),
      existing_(composer.existing.has_value()), timing_(std::move(timing))
{
    setObjectName(QStringLiteral("noteComposer"));
    // Without a store there are no drafts to look up, so the composer falls back to the given note
    // or a new one; the later writes test notes_ themselves.
    note_ = notes_ ? chooseNote(*notes_, trade_, composer.existing)
                   : composer.existing.value_or(DeviceNotes::newNote(trade_));
    ticker_.setInterval(timing_.tick);
    draftTimer_.setSingleShot(true);
    draftTimer_.setInterval(timing_.draftDelay);
    connect(&ticker_, &QTimer::timeout, this, &LocalNoteComposerState::onTick);
    connect(&draftTimer_, &QTimer::timeout, this, &LocalNoteComposerState::autosave);
    // Covers the whole application, not just this window, so a recording also ends when the user
    // switches to another app.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &LocalNoteComposerState::didChangeAppLifecycleState);
    // build() has to come first: the lines below and refreshView() use the widgets it creates.
    build();
    field_->setText(recordText(note_, "text").value_or(QString()));
    // Connected only after the stored text is in the field; otherwise loading it would count as an
    // edit and start the autosave delay.
    connect(field_, &NoteTextField::textChanged, this, &LocalNoteComposerState::draft);
    refreshView();
    // A resumed draft that already names a recording is not recorded over. The start waits for the
    // event loop because the dialog is not yet shown while this constructor runs, and it is
    // dropped if the dialog was closed or hidden by then.
    if (composer.record && !hasFile()) {
        QTimer::singleShot(0, this, [this] {
            if (!closed_ && isVisible()) startDetached(start());
        });
    }
}

LocalNoteComposerState::~LocalNoteComposerState()
{
    ++startCounter_;
    ticker_.stop();
    draftTimer_.stop();
}

boost::json::object LocalNoteComposerState::chooseNote(const DeviceNotes &notes,
                                                       const boost::json::object &trade,
                                                       const std::optional<boost::json::object> &existing)
{
    // An existing note is used as it is, without looking for drafts. Otherwise the first unsaved
    // text or audio note in the order of forTrade() wins.
    if (existing) return *existing;
    // Only text and voice drafts are resumed: an unsaved capture of another kind is not this dialog's to
    // discard.
    for (const NoteRecord &note : notes.forTrade(trade)) {
        const std::optional<QString> kind = noteString(*note, "kind");
        if (!isSavedNote(*note) && (kind == u"text" || kind == u"audio")) return *note;
    }
    return DeviceNotes::newNote(trade);
}

QString LocalNoteComposerState::title() const
{
    return (existing_ ? QStringLiteral("Edit note") : QStringLiteral("Note")) + QStringLiteral(" for ") +
           shownPlain(trade_, "symbol");
}

// Creates the recording, waiting and idle bodies once, side by side in one column. Nothing is
// rebuilt later: refreshView() switches between them, so the field keeps its text and cursor while
// a recording runs.
void LocalNoteComposerState::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);

    auto *head = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new StyledText(title(), TextRole::titleLarge, this);
    title_->setObjectName(QStringLiteral("composerTitle"));
    titles->addWidget(title_);
    account_ = mutedLine(shownPlain(trade_, "account_name"), this);
    account_->setObjectName(QStringLiteral("composerAccount"));
    titles->addWidget(account_);
    head->addLayout(titles, 1);
    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("composerClose"));
    closeButton_->setIcon(materialIcon(QStringLiteral("close")));
    const QString closeTip =
        existing_ ? QStringLiteral("Cancel edit") : QStringLiteral("Close and keep draft");
    closeButton_->setToolTip(closeTip);
    closeButton_->setAccessibleName(closeTip);
    head->addWidget(closeButton_, 0, Qt::AlignTop);
    column->addLayout(head);
    connect(closeButton_, &QToolButton::clicked, this, [this] { startDetached(leave()); });

    recordingBody_ = new QWidget(this);
    auto *recording = new QVBoxLayout(recordingBody_);
    recording->setContentsMargins(0, 8, 0, 8);
    recording->setSpacing(10);
    auto *mark = new StyledText(QStringLiteral("● Recording"), TextRole::titleMedium, recordingBody_);
    mark->setAlignment(Qt::AlignCenter);
    setTone(mark, PaletteRole::negative);
    recording->addWidget(mark);
    elapsed_ = new QLabel(recordingBody_);
    elapsed_->setObjectName(QStringLiteral("recordingElapsed"));
    elapsed_->setAlignment(Qt::AlignCenter);
    setTextStyle(elapsed_, TextRole::displaySmall);
    recording->addWidget(elapsed_);
    auto *foreground = mutedLine(QStringLiteral("Keep Ambrel in the foreground."), recordingBody_);
    foreground->setAlignment(Qt::AlignCenter);
    recording->addWidget(foreground);
    auto *stopButton = new QPushButton(QStringLiteral("Stop recording"), recordingBody_);
    stopButton->setObjectName(QStringLiteral("stopRecording"));
    setButtonVariant(stopButton, ButtonVariant::filled);
    recording->addWidget(stopButton, 0, Qt::AlignHCenter);
    column->addWidget(recordingBody_);
    connect(stopButton, &QPushButton::clicked, this, [this] { startDetached(stop()); });

    waitingBody_ = new QWidget(this);
    auto *waiting = new QVBoxLayout(waitingBody_);
    waiting->setContentsMargins(0, 8, 0, 8);
    auto *waitText = new StyledText(QStringLiteral("Waiting for microphone permission…"),
                                    TextRole::bodyMedium, waitingBody_);
    waitText->setAlignment(Qt::AlignCenter);
    waiting->addWidget(waitText);
    auto *cancelWait = new QPushButton(QStringLiteral("Cancel"), waitingBody_);
    cancelWait->setObjectName(QStringLiteral("cancelPermission"));
    setButtonVariant(cancelWait, ButtonVariant::text);
    waiting->addWidget(cancelWait, 0, Qt::AlignHCenter);
    column->addWidget(waitingBody_);
    // During the wait for permission leave() only cancels the attempt and returns to the idle
    // body; the dialog stays open.
    connect(cancelWait, &QPushButton::clicked, this, [this] { startDetached(leave()); });

    idleBody_ = new QWidget(this);
    auto *idle = new QVBoxLayout(idleBody_);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(10);
    listen_ = new QPushButton(idleBody_);
    listen_->setObjectName(QStringLiteral("listenButton"));
    setButtonVariant(listen_, ButtonVariant::outlined);
    idle->addWidget(listen_, 0, Qt::AlignLeft);
    field_ = new NoteTextField(4, 7, true, idleBody_);
    idle->addWidget(field_);
    hintText_ = mutedLine(QString(), idleBody_);
    hintText_->setObjectName(QStringLiteral("dictationHint"));
    idle->addWidget(hintText_);
    recordButton_ =
        new QPushButton(materialIcon(QStringLiteral("mic")), QStringLiteral("Record voice note"), idleBody_);
    recordButton_->setObjectName(QStringLiteral("recordVoiceNote"));
    setButtonVariant(recordButton_, ButtonVariant::outlined);
    idle->addWidget(recordButton_, 0, Qt::AlignLeft);
    idle->addWidget(mutedLine(
        QStringLiteral("Saved on this device. Your recording is never sent for transcription."), idleBody_));
    column->addWidget(idleBody_);
    connect(listen_, &QPushButton::clicked, this, [this] { startDetached(listen()); });
    connect(field_, &NoteTextField::dictateRequested, this, [this] { startDetached(dictate()); });
    connect(recordButton_, &QPushButton::clicked, this, [this] { startDetached(start()); });

    errorText_ = new StyledText(QString(), TextRole::bodySmall, this);
    errorText_->setObjectName(QStringLiteral("composerError"));
    setTone(errorText_, PaletteRole::negative);
    column->addWidget(errorText_);

    actions_ = new QWidget(this);
    auto *actions = new QHBoxLayout(actions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    actions->addStretch();
    discardButton_ =
        new QPushButton(existing_ ? QStringLiteral("Cancel") : QStringLiteral("Discard draft"), actions_);
    discardButton_->setObjectName(QStringLiteral("discardDraft"));
    setButtonVariant(discardButton_, ButtonVariant::text);
    // Push buttons inside a QDialog are auto-default unless told otherwise, which would let Enter
    // press this one and drop the draft.
    discardButton_->setAutoDefault(false);
    actions->addWidget(discardButton_);
    saveButton_ = new QPushButton(actions_);
    saveButton_->setObjectName(QStringLiteral("saveNote"));
    setButtonVariant(saveButton_, ButtonVariant::filled);
    saveButton_->setAutoDefault(false);
    actions->addWidget(saveButton_);
    column->addWidget(actions_);
    column->addStretch();
    // The only caller that asks for a discard. When a saved note is edited the button reads
    // "Cancel", and leave() closes before it looks at the argument, so the stored note stays as it
    // was.
    connect(discardButton_, &QPushButton::clicked, this, [this] { startDetached(leave(true)); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(save()); });
}

// Derives what the widgets show from the flags, note_, hint_ and error_. Code that changes one of
// these has to call this afterwards, or the screen keeps the old state.
void LocalNoteComposerState::refreshView()
{
    // One body shows at a time. A save in progress still counts as idle: the text stays in sight
    // while the buttons are disabled.
    const bool idle = !recording_ && !waiting_;
    closeButton_->setEnabled(!saving_);
    recordingBody_->setVisible(recording_);
    waitingBody_->setVisible(waiting_ && !recording_);
    idleBody_->setVisible(idle);
    actions_->setVisible(idle);
    elapsed_->setText(minutesSeconds(elapsedMs() / 1000));

    const bool audio = noteString(note_, "kind") == u"audio";
    listen_->setVisible(audio && hasFile());
    listen_->setIcon(materialIcon(playing_ ? QStringLiteral("pause") : QStringLiteral("play_arrow")));
    listen_->setText(QStringLiteral("Listen · ") +
                     recordText(note_, "seconds").value_or(QStringLiteral("0")) + u's');
    field_->setLabel(audio ? QStringLiteral("Optional text or transcript") : QStringLiteral("Text note"));
    field_->setDictateEnabled(!saving_ && !dictating_);
    hintText_->setText(hint_.value_or(QString()));
    hintText_->setVisible(hint_.has_value());
    // A note holds at most one recording, and a saved note that is being edited cannot gain one.
    recordButton_->setVisible(!hasFile() && !existing_);
    recordButton_->setEnabled(!saving_);

    errorText_->setText(error_.value_or(QString()));
    errorText_->setVisible(error_.has_value());
    discardButton_->setEnabled(!saving_);
    saveButton_->setText(saving_ ? QStringLiteral("Saving…")
                         : audio ? QStringLiteral("Save voice note")
                                 : QStringLiteral("Save note"));
    // The same condition as in save(): text of spaces alone is not enough, but a recording without
    // text is.
    saveButton_->setEnabled(!saving_ && (!fieldText().trimmed().isEmpty() || hasFile()));
    Q_EMIT changed();
}

bool LocalNoteComposerState::hasFile() const
{
    return noteString(note_, "file").has_value();
}

QString LocalNoteComposerState::fieldText() const
{
    return field_ ? field_->text() : QString();
}

// While recording, the time is measured from the start mark; afterwards the value frozen by stop()
// is returned. With a start mark of 5000 and a clock at 66900 this gives 61900, which
// refreshView() shows as 61 whole seconds.
qint64 LocalNoteComposerState::elapsedMs() const
{
    if (stopwatchStart_) return timing_.now() - *stopwatchStart_;
    return stopwatchElapsed_;
}

// Rethrows the stored exception to choose the message by its type. It only sets error_, so the
// caller has to refresh the view. failStart() is the one caller that asks for the recorder's own
// reason.
void LocalNoteComposerState::showFailure(std::exception_ptr failure, bool recorderReason)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiFailure &caught) {
        error_ = caught.message;
    } catch (const PlatformError &caught) {
        // The recorder's own reason, such as a missing microphone; a failed write of the notes
        // store keeps the generic text.
        error_ = recorderReason && !caught.message().isEmpty() ? caught.message() : kGenericFailure;
    } catch (...) {
        error_ = kGenericFailure;
    }
}

// Called once nothing is left to write. Both timers stop first, so no tick or autosave runs after
// the dialog was told to close.
void LocalNoteComposerState::close()
{
    closed_ = true;
    ticker_.stop();
    draftTimer_.stop();
    refreshView();
    Q_EMIT closeRequested();
}

QCoro::Task<> LocalNoteComposerState::start()
{
    // Numbers this attempt. leave() raises the counter, as does another start, so an attempt that
    // wakes with an old number knows it was given up: attempt 1 finds the counter at 2 and ends
    // without recording.
    const int number = ++startCounter_;
    waiting_ = true;
    error_.reset();
    refreshView();
    const QPointer<LocalNoteComposerState> self(this);
    const QPointer<DeviceNotes> notes = notes_;
    std::exception_ptr failure;
    try {
        if (!notes) throw ApiFailure(kGenericFailure);
        // Made on first use and kept for later attempts.
        if (!recorder_) recorder_ = later(PluginRegistry::shared().get<AudioRecorder>().createRecorder());
        // This local share keeps the recorder alive during the waits below, even if the widget and
        // its own share are destroyed meanwhile.
        const std::shared_ptr<AudioRecording> recorder = recorder_;
        const bool granted = co_await recorder->hasPermission();
        if (!self) co_return;
        // A left or newer attempt wins over this one's answer, a refusal included.
        if (number != startCounter_) {
            waiting_ = false;
            refreshView();
            co_return;
        }
        if (!granted) throw ApiFailure(kAllowMicrophone);
        const bool aac = co_await recorder->isEncoderSupported(AudioEncoder::AacLc);
        if (!self) co_return;
        if (number != startCounter_) {
            waiting_ = false;
            refreshView();
            co_return;
        }
        // The file is named after the note's id: an id of n1 gives n1.m4a with AAC and n1.wav
        // without. The extension, the mime type and the encoder chosen below all follow from aac
        // and have to stay in step.
        const QString name = recordText(note_, "id").value_or(QString()) + (aac ? ".m4a" : ".wav");
        // With the field's text, so the draft does not step back behind an autosave of it.
        boost::json::object audio = withText(note_, fieldText());
        audio["kind"] = "audio";
        audio["mime"] = aac ? "audio/mp4" : "audio/wav";
        audio["file"] = name.toStdString();
        // Set before the write, because failStart() takes the attempted recording from note_, and
        // an autosave during the wait must not write the draft back without its file.
        note_ = audio;
        refreshView();
        // The draft is on disk before any audio is, so a recording is never without its record.
        co_await notes->save(audio);
        if (!self) co_return;
        if (number != startCounter_) {
            // Left before anything was recorded: the draft names no recording, so it is a text note again.
            co_await failStart(nullptr);
            co_return;
        }
        RecordingSettings settings;
        settings.encoder = aac ? AudioEncoder::AacLc : AudioEncoder::Wav;
        co_await recorder->start(settings, notes->file(name));
        if (!self) co_return;
        if (number != startCounter_) {
            // The user left while the recorder was starting. It has to be stopped here, since
            // recording_ was never set and stop() would return at once.
            co_await recorder->stop();
            if (!self) co_return;
            waiting_ = false;
            refreshView();
            co_return;
        }
        stopwatchElapsed_ = 0;
        stopwatchStart_ = timing_.now();
        recording_ = true;
        ticker_.start();
        waiting_ = false;
        refreshView();
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is carried out and
        // handled after it.
        failure = std::current_exception();
    }
    if (self && failure) co_await failStart(failure);
}

QCoro::Task<> LocalNoteComposerState::failStart(std::exception_ptr failure)
{
    const QPointer<LocalNoteComposerState> self(this);
    // Kept with its file name, so that a discard passes the store the record as start() wrote it
    // rather than the text version made below.
    const boost::json::object attempted = note_;
    boost::json::object text = withText(note_, fieldText());
    text["kind"] = "text";
    text.erase("file");
    text.erase("mime");
    note_ = text;
    // A null failure means that the user left the attempt, which is no error to report.
    if (failure) showFailure(failure, true);
    try {
        // A draft that holds nothing is not kept: it would come back as a recovered local draft.
        if (notes_ && fieldText().isEmpty())
            co_await notes_->discard(attempted);
        else if (notes_)
            co_await notes_->save(text);
    } catch (...) {
        if (self) {
            // Cleared on this path too, or the view would stay on the permission message after a
            // failed write. The exception then goes on to the caller.
            waiting_ = false;
            refreshView();
        }
        throw;
    }
    if (!self) co_return;
    waiting_ = false;
    refreshView();
}

void LocalNoteComposerState::onTick()
{
    refreshView();
    // The limit is only checked on a tick. With the default 250 ms tick and ten-minute limit, the
    // stop comes at the first tick at or past 600000 ms, so a recording can run slightly over.
    if (recording_ && elapsedMs() >= timing_.recordingLimit.count()) startDetached(stop());
}

QCoro::Task<> LocalNoteComposerState::stop()
{
    // The Stop button, the time limit, leave() and a change of application state can all ask for a
    // stop. The first clears recording_ before it waits, so a second one ends here.
    if (!recording_) co_return;
    ticker_.stop();
    // Has to be read before the start mark is reset, since elapsedMs() would otherwise return the
    // old frozen value.
    stopwatchElapsed_ = elapsedMs();
    stopwatchStart_.reset();
    recording_ = false;
    // Keeps save() and leave() out until the recorder has finished and the note is written; both
    // return at once while this is set.
    saving_ = true;
    refreshView();
    const QPointer<LocalNoteComposerState> self(this);
    const std::shared_ptr<AudioRecording> recorder = recorder_;
    std::exception_ptr failure;
    try {
        const std::optional<QString> path = co_await recorder->stop();
        if (!self) co_return;
        const QFileInfo file(path.value_or(QString()));
        if (!path || !file.isFile() || file.size() == 0) throw ApiFailure(kNoAudio);
        boost::json::object stopped = withText(note_, fieldText());
        // Whole seconds, rounded down: 61900 ms is stored as 61.
        stopped["seconds"] = stopwatchElapsed_ / 1000;
        // Taken over before the write, so if the store fails the length and text remain in memory
        // and a later Save can write them.
        note_ = stopped;
        if (!notes_) throw ApiFailure(kGenericFailure);
        co_await notes_->save(stopped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) showFailure(failure);
    saving_ = false;
    refreshView();
}

void LocalNoteComposerState::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // The inactive state counts as well as the hidden and suspended ones. What was recorded up to
    // then is kept, because this is an ordinary stop().
    if (state != Qt::ApplicationActive && recording_) startDetached(stop());
}

void LocalNoteComposerState::draft()
{
    // The last failure (a recorder's, a draft's) is about what came before this edit; a draft that
    // fails again says so again.
    error_.reset();
    refreshView();
    // Edits of a saved note are never autosaved; they reach the store only through save(), which
    // is what lets leave() drop them by simply closing.
    if (existing_) return;
    // Starting a running timer restarts it, so the write waits for a pause in typing: with a 400
    // ms delay, edits at 0 and 300 ms lead to one write at 700 ms.
    draftTimer_.start();
}

void LocalNoteComposerState::autosave()
{
    draftTimer_.stop();
    startDetached(writeDraft(withText(note_, fieldText())));
}

// Takes the note by value, so the coroutine owns its copy while it is suspended and later edits
// cannot change what is being written. A failure leaves the dialog usable, and the next edit
// starts another attempt.
QCoro::Task<> LocalNoteComposerState::writeDraft(boost::json::object note)
{
    const QPointer<LocalNoteComposerState> self(this);
    try {
        if (notes_) co_await notes_->save(std::move(note));
    } catch (...) {
        if (!self) co_return;
        error_ = kDraftFailed;
        refreshView();
    }
}

QCoro::Task<> LocalNoteComposerState::save()
{
    if (saving_ || recording_ || waiting_ || closed_) co_return;
    if (fieldText().trimmed().isEmpty() && !hasFile()) co_return;
    saving_ = true;
    // An autosave that fired later would write note_ without the saved mark and could turn the
    // saved note back into a draft.
    draftTimer_.stop();
    refreshView();
    const QPointer<LocalNoteComposerState> self(this);
    std::exception_ptr failure;
    try {
        if (!notes_) throw ApiFailure(kGenericFailure);
        const std::optional<QString> file = noteString(note_, "file");
        if (file && !hasRecording(*notes_, *file)) throw ApiFailure(kNoRecordingFile);
        boost::json::object saved = withText(note_, fieldText());
        // Marked on the copy only; note_ takes it over after the write succeeded, so after a
        // failure the composer still holds a draft.
        saved["saved"] = true;
        co_await notes_->save(saved);
        if (!self) co_return;
        note_ = std::move(saved);
        // Cleared before close(), whose refreshView() would otherwise draw the saving state again.
        saving_ = false;
        close();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    showFailure(failure);
    saving_ = false;
    refreshView();
}

QCoro::Task<> LocalNoteComposerState::leave(bool discard)
{
    if (saving_ || closed_) co_return;
    // No write and no discard here: the store still has the note as it was last saved.
    if (existing_) {
        close();
        co_return;
    }
    // Leaving during a recording only stops it. The dialog stays open with the stopped note, and a
    // further leave closes it.
    if (recording_) {
        co_await stop();
        co_return;
    }
    // Makes a start() that is still waiting give up when it wakes.
    ++startCounter_;
    if (waiting_) {
        waiting_ = false;
        refreshView();
        co_return;
    }
    draftTimer_.stop();
    // Held while the last write runs, so a second close or a Save cannot overtake it.
    saving_ = true;
    refreshView();
    const QPointer<LocalNoteComposerState> self(this);
    std::exception_ptr failure;
    try {
        if (!notes_) throw ApiFailure(kGenericFailure);
        // A draft without text or recording is not written at all; the dialog just closes. If a
        // write or discard fails, the error is shown and the dialog stays open, so the text is not
        // lost.
        if (discard)
            co_await notes_->discard(note_);
        else if (!fieldText().isEmpty() || hasFile())
            co_await notes_->save(withText(note_, fieldText()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    saving_ = false;
    if (!failure) {
        close();
        co_return;
    }
    showFailure(failure);
    refreshView();
}

QCoro::Task<> LocalNoteComposerState::dictate()
{
    // One dictation at a time, and none while the field is hidden or its note is being written.
    if (recording_ || waiting_ || saving_ || dictating_) co_return;
    dictating_ = true;
    refreshView();
    const QPointer<LocalNoteComposerState> self(this);
    const QString hint = co_await startNoteDictation(field_->edit());
    if (!self) co_return;
    hint_ = hint;
    dictating_ = false;
    refreshView();
}

QCoro::Task<> LocalNoteComposerState::listen()
{
    const QPointer<LocalNoteComposerState> self(this);
    bool succeeded = false;
    try {
        // The signals are connected only when the player is created; connecting on each click
        // would run the handlers several times. They reset playing_ when playback ends by itself
        // or breaks off.
        if (!player_) {
            player_ = later(PluginRegistry::shared().get<AudioPlayer>().createPlayer());
            connect(player_.get(), &AudioPlayback::completed, this, [this] {
                playing_ = false;
                refreshView();
            });
            connect(player_.get(), &AudioPlayback::failed, this, [this] {
                playing_ = false;
                error_ = kListenFailed;
                refreshView();
            });
        }
        const std::shared_ptr<AudioPlayback> player = player_;
        // The same button pauses and plays. playing_ flips only after the player's call succeeded;
        // an exception, including one from file() for a name the store refuses, ends in the listen
        // error instead.
        if (playing_)
            co_await player->pause();
        else
            co_await player->play(notes_ ? notes_->file(noteString(note_, "file").value_or(QString()))
                                         : QString());
        succeeded = true;
    } catch (...) {
    }
    if (!self) co_return;
    if (succeeded)
        playing_ = !playing_;
    else
        error_ = kListenFailed;
    refreshView();
}

QCoro::Task<> composeTradeNote(QWidget *context, DeviceNotes &notes, boost::json::object trade,
                               std::optional<boost::json::object> existing, bool record,
                               NoteComposerTiming timing)
{
    LocalNoteComposer composer{&notes, std::move(trade), record, std::move(existing)};
    // A QPointer, because the dialog is a child of the context's window and is deleted with it if
    // that window goes while this coroutine waits.
    QPointer<QDialog> dialog =
        new NoteComposerDialog(std::move(composer), std::move(timing), context ? context->window() : nullptr);
    co_await runDialog(dialog);
    // Closing only hides the dialog, so it is deleted here, from the event loop, once the events
    // now being handled are done.
    if (dialog) dialog->deleteLater();
}

} // namespace ambrel
