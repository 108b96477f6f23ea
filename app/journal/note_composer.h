#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace ambrel {

class AudioPlayback;
class AudioRecording;
class NoteTextField;
class StyledText;

// What opens a composer: the store, the trade or position, whether to start
// recording at once, and a saved note to edit (none: a new note or a resumed draft).
struct LocalNoteComposer {
    QPointer<DeviceNotes> notes{};
    // Its own copy: the dialog outlives the journal answer the trade came from.
    boost::json::object trade{};
    bool record = false;
    std::optional<boost::json::object> existing{};
};

// The composer's fixed durations and its stopwatch clock, replaced by tests.
struct NoteComposerTiming {
    std::chrono::milliseconds tick{250};
    std::chrono::milliseconds draftDelay{400};
    std::chrono::milliseconds recordingLimit{std::chrono::minutes(10)};
    // A monotonic clock in milliseconds; the recording time is measured on it.
    std::function<qint64()> now = [] {
        static QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    };
};

// The body of the note composer dialog and all of its state (a widget): the
// note being written or recorded, the text field, the recorder and player of
// the dialog. The draft reaches the store while the user works, so nothing is
// lost if the app goes away; Save only marks it saved. Emits closeRequested
// when the dialog should close.
class LocalNoteComposerState : public QWidget {
    Q_OBJECT
public:
    explicit LocalNoteComposerState(LocalNoteComposer composer,
                                    NoteComposerTiming timing = NoteComposerTiming(),
                                    QWidget *parent = nullptr);
    ~LocalNoteComposerState() override;

    // The note that a composer for this trade works on: the existing note; else
    // the newest unsaved text or audio note of the trade; else a new one (not written).
    static boost::json::object chooseNote(const DeviceNotes &notes, const boost::json::object &trade,
                                          const std::optional<boost::json::object> &existing);

    QCoro::Task<> start();
    QCoro::Task<> stop();
    QCoro::Task<> save();
    QCoro::Task<> leave(bool discard = false);
    // The text changed: redraw, and for a new note or a draft restart the autosave delay.
    void draft();
    // What the autosave delay runs when it ends: writes the draft with the field's text, without waiting.
    void autosave();
    QCoro::Task<> dictate();
    QCoro::Task<> listen();
    // Anything but the foreground stops a recording.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    const boost::json::object &note() const { return note_; }
    bool editingExisting() const { return existing_; }
    bool recording() const { return recording_; }
    bool waitingForPermission() const { return waiting_; }
    bool saving() const { return saving_; }
    bool playing() const { return playing_; }
    bool dictating() const { return dictating_; }
    bool closed() const { return closed_; }
    const std::optional<QString> &hint() const { return hint_; }
    const std::optional<QString> &error() const { return error_; }
    NoteTextField *textField() const { return field_; }
    // The row of "Discard draft" and the save button; a dialog may hold it outside its scrolling body.
    QWidget *actionsBar() const { return actions_; }
    // Elapsed recording time in milliseconds.
    qint64 elapsedMs() const;
    QString title() const;

Q_SIGNALS:
    void closeRequested();
    void changed();

private:
    void build();
    void refreshView();
    void onTick();
    void close();
    QCoro::Task<> writeDraft(boost::json::object note);
    // Makes the note a text note again and writes it; shows the failure when there is one.
    QCoro::Task<> failStart(std::exception_ptr failure);
    bool hasFile() const;
    QString fieldText() const;
    void showFailure(std::exception_ptr failure, bool recorderReason = false);

    QPointer<DeviceNotes> notes_;
    boost::json::object trade_;
    bool existing_;
    NoteComposerTiming timing_;
    boost::json::object note_;
    bool recording_ = false;
    bool waiting_ = false;
    bool saving_ = false;
    bool playing_ = false;
    bool dictating_ = false;
    bool closed_ = false;
    std::optional<QString> hint_;
    std::optional<QString> error_;
    int startCounter_ = 0;
    std::optional<qint64> stopwatchStart_;
    qint64 stopwatchElapsed_ = 0;
    QTimer ticker_;
    QTimer draftTimer_;
    std::shared_ptr<AudioRecording> recorder_;
    std::shared_ptr<AudioPlayback> player_;

    StyledText *title_ = nullptr;
    StyledText *account_ = nullptr;
    QToolButton *closeButton_ = nullptr;
    QWidget *recordingBody_ = nullptr;
    QLabel *elapsed_ = nullptr;
    QWidget *waitingBody_ = nullptr;
    QWidget *idleBody_ = nullptr;
    QPushButton *listen_ = nullptr;
    NoteTextField *field_ = nullptr;
    StyledText *hintText_ = nullptr;
    QPushButton *recordButton_ = nullptr;
    StyledText *errorText_ = nullptr;
    QWidget *actions_ = nullptr;
    QPushButton *discardButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;
};

// Shows the composer as a modal dialog over the window of `context` and
// completes once it has closed. With `record`, recording starts as soon as the
// dialog shows (unless the note already has a recording).
QCoro::Task<> composeTradeNote(QWidget *context, DeviceNotes &notes, boost::json::object trade,
                               std::optional<boost::json::object> existing = std::nullopt,
                               bool record = false, NoteComposerTiming timing = NoteComposerTiming());

} // namespace ambrel
