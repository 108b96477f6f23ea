/*
 * Drives the trade note widgets (composer, note view, inline editor and notes form) against a real
 * DeviceNotes store in a temporary folder, with fake platform plugins around a real audio player.
 * init() gives each test and data row a new platform, folder and store and a clock at zero, and
 * cleanup() drops the store again. A test acts through key presses, clicks or the widgets' own
 * coroutines, then checks the widget's state and often the JSON record read back from the folder.
 * Coroutines run to their end through finish(), or are started detached when a closed gate or a
 * later step has to catch them midway.
 */
#include "core/device_notes.h"
#include "core/json.h"
#include "core/tasks.h"
#include "journal/inline_note.h"
#include "journal/note_composer.h"
#include "journal/note_view.h"
#include "journal/trade_note_form.h"
#include "journal/voice_typing.h"
#include "platform/audio_player.h"
#include "platform/plugin_registry.h"
#include "plugins/qt_audio_player.h"
#include "support/fake_plugins.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/note_text_field.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Runs the task to its end in a nested event loop (QCoro's own waitFor would be found as well by lookup).
template <typename T> T finish(QCoro::Task<T> task)
{
    return ambrel::test::waitFor(std::move(task));
}

// Expected when the microphone permission is refused. The comparison is letter for letter, so a
// change of wording in the composer has to be made here too.
const QString kAllowMicrophone =
    QStringLiteral("Allow microphone access in device settings, or type a note.");

// The text has to hold a JSON object; a parse failure or another kind of value is not handled
// here, so use it with literals only.
boost::json::object jsonObject(const char *text)
{
    return parseJson(QByteArray(text)).value().as_object();
}

// The trade the notes in these tests belong to. Its symbol shows up in the expected composer
// titles, such as "Note for EURUSD".
boost::json::object sampleTrade()
{
    return jsonObject(R"({"id":101,"symbol":"EURUSD","account_name":"Paper one","account_id":"a1",)"
                      R"("source_position_id":"p9","opened_at":"2026-12-17T09:00:00Z"})");
}

// An absent key and a value that is not a string both come back as an empty string, so a test that
// must tell "absent" from "empty" asks contains() instead.
QString textOf(const boost::json::object &note, const char *key)
{
    const boost::json::value *value = note.if_contains(key);
    return value && value->is_string() ? toQString(value->get_string()) : QString();
}

// Sends real key events, which land at the text cursor and add to what is there, whereas setText()
// on the field replaces the whole text. An empty text only moves the focus.
void typeInto(NoteTextField *field, const QString &text)
{
    field->edit()->setFocus();
    QTest::keyClicks(field->edit(), text);
}

// The composer's timing with a hand-moved clock and short delays.
struct FakeClock {
    // Milliseconds. Tests set it outright, for example to 4700, and the composer sees the jump the
    // next time it reads the clock.
    qint64 now = 0;
    // With the default of one hour the delayed draft write cannot come up during a test, so a
    // record on disk stems from the step under test. Tests of the delay itself pass a few
    // milliseconds.
    NoteComposerTiming timing(std::chrono::milliseconds draftDelay = 1h)
    {
        NoteComposerTiming timing;
        timing.tick = 5ms;
        timing.draftDelay = draftDelay;
        // Captures this, so the clock must stay in place and outlive the composers built with it;
        // as a member of the test object it does.
        timing.now = [this] { return now; };
        return timing;
    }
};

// A player that records what it was asked and can hold a play call at a gate.
class ScriptedPlayer : public AudioPlayer {
public:
    // Shared by the player, its playbacks and the test, so the test can still read the calls and
    // work the gate after the player has been moved into the registry.
    struct Calls {
        QStringList made;
        FakeGate gate;
    };

    std::unique_ptr<AudioPlayback> createPlayer() override { return std::make_unique<Playback>(calls); }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

private:
    class Playback : public AudioPlayback {
    public:
        explicit Playback(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
        QCoro::Task<> play(QString) override { return note(QStringLiteral("play")); }
        QCoro::Task<> pause() override { return note(QStringLiteral("pause")); }
        QCoro::Task<> resume() override { return note(QStringLiteral("resume")); }
        QCoro::Task<> seek(qint64) override { return note(QStringLiteral("seek")); }
        QCoro::Task<> stop() override { return note(QStringLiteral("stop")); }

    private:
        // The calls are taken by value because a coroutine keeps its parameters in its own frame.
        // A call held at the gate therefore keeps them alive even if the playback that made it is
        // destroyed meanwhile.
        static QCoro::Task<> record(std::shared_ptr<Calls> calls, QString call)
        {
            // Noted before the gate, so a call that is still being held already counts as made.
            calls->made.append(call);
            co_await calls->gate.pass();
        }
        // A plain function that hands over a copy of the shared pointer; the coroutine in record()
        // never touches this object.
        QCoro::Task<> note(QString call) { return record(calls_, std::move(call)); }

        std::shared_ptr<Calls> calls_;
    };
};

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the rows of the slot with the same
// name plus "_data". The members are shared by the tests, and init() renews those that a test
// changes.
class TestTradeNotes : public QObject {
    Q_OBJECT

    FakePlatform platform_;
    // Declared before the store, so that on destruction the store goes first and its folder after
    // it.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<DeviceNotes> store_;
    boost::json::object trade_ = sampleTrade();
    FakeClock clock_;

    // The record as the folder holds it now, or none.
    std::optional<boost::json::object> onDisk(const QString &id)
    {
        // Reads the file itself and not the store's list, so it shows what was really written,
        // also by another store on the same folder.
        QFile file(store_->file(id + ".json"));
        // A file that cannot be opened counts as no record, which is how tests check that nothing
        // was written or that a draft was removed.
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return parseJson(file.readAll()).value().as_object();
    }

    // Builds the record in memory only; it reaches the folder when a test saves it. With saved
    // left false it is a draft, which the composer may resume.
    boost::json::object draftOf(const char *kind, const QString &text, bool saved = false)
    {
        boost::json::object note = DeviceNotes::newNote(trade_);
        note["kind"] = kind;
        note["text"] = text.toStdString();
        note["saved"] = saved;
        return note;
    }

    // A stored voice note with a real recording of `ms` milliseconds.
    boost::json::object storedVoice(int seconds, bool saved, int ms = 1200)
    {
        // The length in the record and the length of the sound are set apart from each other:
        // storedVoice(12, false) claims 12 seconds over a tone of 1200 ms. This lets a test tell
        // which of the two a label is taken from.
        boost::json::object note = draftOf("audio", QStringLiteral("Entry was late"), saved);
        const QString file = textOf(note, "id") + ".wav";
        note["mime"] = "audio/wav";
        note["file"] = file.toStdString();
        note["seconds"] = seconds;
        // QVERIFY returns without a value on failure and so cannot be used in a function that
        // returns a note; qFatal ends the run instead. The sound is written before the record that
        // names it.
        if (!writeToneWav(store_->file(file), ms)) qFatal("tone not written");
        finish(store_->save(note));
        return note;
    }

    // Opens a composer on store_ with the hand-moved clock. Without an existing note it may resume
    // a stored draft of the trade, so drafts must be saved before this call; with one it edits
    // that note.
    std::unique_ptr<LocalNoteComposerState>
    composer(bool record = false, std::optional<boost::json::object> existing = std::nullopt)
    {
        auto state = std::make_unique<LocalNoteComposerState>(
            LocalNoteComposer{store_.get(), trade_, record, std::move(existing)}, clock_.timing());
        state->show();
        state->activateWindow();
        // Only a warning, since QTest sends key events straight to the widget it is given. Tests
        // that check hasFocus() still depend on the window being active.
        if (!QTest::qWaitForWindowActive(state.get())) qWarning("composer window not active");
        return state;
    }

    // Searches the whole tree by object name, hidden buttons included, and gives null when there
    // is none. Callers use the result at once, so a renamed button ends the test run.
    QPushButton *button(QWidget &root, const char *name) { return root.findChild<QPushButton *>(name); }

private Q_SLOTS:
    // Called once before the first test, while init() and cleanup() surround each test and each
    // data row.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    void init()
    {
        // Comes first because it sets up the plugins anew. The real audio player is added
        // afterwards, and tests that need a scripted one add theirs later still, relying on the
        // last one added being used.
        platform_ = installFakePlatform();
        PluginRegistry::shared().add(std::make_unique<QtAudioPlayer>());
        // Assigning the new folder destroys the previous one and deletes its files. The store that
        // used it is already gone by then, thanks to cleanup().
        folder_ = std::make_unique<QTemporaryDir>();
        store_ = std::make_unique<DeviceNotes>(folder_->path());
        finish(store_->refresh());
        clock_.now = 0;
    }

    void cleanup()
    {
        // By now the widgets a test held as locals are destroyed, so none of them is left with a
        // pointer to the store.
        store_.reset();
        // Lets events that are still queued run now, so they do not spill into the next test.
        QTest::qWait(0);
    }

    // --- Composer

    void composerResumesAudioDraft()
    {
        // A draft that already holds a recording outweighs the request to record: the composer
        // opens with the flag set, yet offers the old recording and starts no new one.
        storedVoice(12, false);
        auto state = composer(true);
        // An unwanted start would come through the event loop, so the list of starts proves
        // something only after some time has passed.
        QTest::qWait(20);
        QVERIFY(platform_.recorder->started.isEmpty());
        QPushButton *listen = button(*state, "listenButton");
        QVERIFY(listen->isVisibleTo(state.get()));
        // The 12 comes from the record, as the sound itself lasts only 1.2 seconds.
        QCOMPARE(listen->text(), QStringLiteral("Listen · 12s"));
        QCOMPARE(state->textField()->text(), QStringLiteral("Entry was late"));
        QCOMPARE(state->textField()->label(), QStringLiteral("Optional text or transcript"));
        QCOMPARE(button(*state, "saveNote")->text(), QStringLiteral("Save voice note"));
        QVERIFY(!button(*state, "recordVoiceNote")->isVisibleTo(state.get()));
        QCOMPARE(state->title(), QStringLiteral("Note for EURUSD"));
    }

    // The counterpart of the test above: with no draft stored, the same flag starts the recorder
    // without a press.
    void composerWithRecordStartsRecording()
    {
        auto state = composer(true);
        // The constructor cannot wait for the start, so the state is polled while the event loop
        // carries it on.
        QTRY_VERIFY(state->recording());
        QCOMPARE(platform_.recorder->started.size(), 1);
        QCOMPARE(button(*state, "stopRecording")->text(), QStringLiteral("Stop recording"));
    }

    void textFieldKeepsToTenThousandUnits()
    {
        auto state = composer();
        NoteTextField *field = state->textField();
        // 9998 units are in place, then three more go in at the front. Only two fit, so "xyz"
        // becomes "xy" and the total is 10000. The insertion is cut short and the text already
        // there keeps its end.
        field->edit()->insertPlainText(QString(9998, u'a'));
        field->edit()->moveCursor(QTextCursor::Start);
        field->edit()->insertPlainText(QStringLiteral("xyz"));
        QCOMPARE(field->text().size(), 10000);
        QVERIFY(field->text().startsWith(QStringLiteral("xyaaa")));
        QCOMPARE(field->counterText(), QStringLiteral("10000/10000"));
    }

    void pasteIntoAnEmptyFieldKeepsToTenThousandUnits_data()
    {
        QTest::addColumn<bool>("fromClipboard");
        QTest::newRow("clipboard") << true;
        QTest::newRow("inserted") << false;
    }

    // Covers two ways in, since paste() passes through the editor's handling of clipboard data and
    // insertPlainText() does not; the limit has to hold for both.
    void pasteIntoAnEmptyFieldKeepsToTenThousandUnits()
    {
        QFETCH(bool, fromClipboard);
        auto state = composer();
        NoteTextField *field = state->textField();
        // 9990 and 60 make 10050 units, 50 too many. Ending in exactly ten b's shows that the
        // front was kept and the surplus cut from the tail.
        const QString pasted = QString(9990, u'a') + QString(60, u'b');
        if (fromClipboard) {
            QGuiApplication::clipboard()->setText(pasted);
            field->edit()->paste();
        } else {
            field->edit()->insertPlainText(pasted);
        }
        QCOMPARE(field->text().size(), 10000);
        QVERIFY(field->text().endsWith(QString(10, u'b')));
        QCOMPARE(field->counterText(), QStringLiteral("10000/10000"));
    }

    // The newest draft is an image, which the composer cannot carry on, so it has to pass over it
    // to the older text draft.
    void composerResumesOnlyTextOrVoiceDrafts()
    {
        const boost::json::object text = draftOf("text", QStringLiteral("older draft"));
        finish(store_->save(text));
        // Keeps the creation times of the two drafts apart, as the order of the list depends on
        // them.
        QTest::qWait(2);
        boost::json::object image = draftOf("image", QString());
        image["file"] = "capture.png";
        finish(store_->save(image));
        // Confirms the starting point: were the image not first in the list, the test would pass
        // without anything being skipped.
        QCOMPARE(textOf(*store_->forTrade(trade_).first(), "kind"), QStringLiteral("image"));
        auto state = composer();
        QCOMPARE(textOf(state->note(), "id"), textOf(text, "id"));
        // Discarding must touch the composer's own draft only, so the image draft has to be on
        // disk still.
        finish(state->leave(true));
        QVERIFY(onDisk(textOf(image, "id")).has_value());
    }

    void recordAndSave_data()
    {
        QTest::addColumn<bool>("aac");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("mime");
        QTest::newRow("aac offered") << true << "m4a"
                                     << "audio/mp4";
        QTest::newRow("wav otherwise") << false << "wav"
                                       << "audio/wav";
    }

    // Follows one voice note from start to save. The row decides whether the recorder offers AAC,
    // and the extension, the MIME type and the encoder must all follow from that one answer.
    void recordAndSave()
    {
        QFETCH(bool, aac);
        QFETCH(QString, extension);
        QFETCH(QString, mime);
        platform_.recorder->aacSupported = aac;
        auto state = composer();
        // Taken before recording starts: turning the text note into a voice note must keep its id,
        // which also names the recording.
        const QString id = textOf(state->note(), "id");
        finish(state->start());
        QVERIFY(state->recording());
        // The record is on disk while the recorder still runs, so a recording that gets cut off
        // can be found again.
        const std::optional<boost::json::object> draft = onDisk(id);
        QVERIFY(draft);
        QCOMPARE(textOf(*draft, "kind"), QStringLiteral("audio"));
        QCOMPARE(textOf(*draft, "file"), id + '.' + extension);
        QCOMPARE(textOf(*draft, "mime"), mime);
        QCOMPARE(platform_.recorder->paths, QStringList{store_->file(id + '.' + extension)});
        // value(0) yields default settings if nothing was started, so the comparisons below fail
        // instead of reading past the end of the list.
        const RecordingSettings settings = platform_.recorder->started.value(0);
        QCOMPARE(settings.encoder, aac ? AudioEncoder::AacLc : AudioEncoder::Wav);
        QCOMPARE(settings.bitRate, 128000);
        QCOMPARE(settings.sampleRate, 44100);
        QCOMPARE(settings.channels, 2);
        QVERIFY(!settings.autoGain && !settings.echoCancellation && !settings.noiseSuppression);
        QVERIFY(settings.pauseOnInterruption);
        QVERIFY(visibleTexts(*state).contains(QStringLiteral("● Recording")));

        // 4700 ms counts as 4 whole seconds, both in the running display and in the stored record;
        // the rest is dropped, not rounded up.
        clock_.now = 4700;
        // The label changes only on the composer's next tick after the clock was moved, hence the
        // repeated check.
        QTRY_COMPARE(state->findChild<QLabel *>("recordingElapsed")->text(), QStringLiteral("0:04"));
        typeInto(state->textField(), QStringLiteral("Faded the open"));
        finish(state->stop());
        QCOMPARE(onDisk(id)->at("seconds").as_int64(), 4);
        QCOMPARE(textOf(*onDisk(id), "text"), QStringLiteral("Faded the open"));
        // Stopping stores the recording and the text but leaves a draft; only save() below marks
        // the note as saved and closes the composer.
        QVERIFY(!onDisk(id)->at("saved").as_bool());

        finish(state->save());
        QVERIFY(state->closed());
        QVERIFY(onDisk(id)->at("saved").as_bool());
    }

    // 600,000 ms is ten minutes. No test step calls stop(): the composer notices the time on a
    // tick and ends the recording itself.
    void tenMinuteCap()
    {
        auto state = composer();
        finish(state->start());
        clock_.now = 600'000;
        QTRY_VERIFY(!state->recording());
        // Recording ends before its result is written, so the record may be read only once saving
        // is over as well.
        QTRY_VERIFY(!state->saving());
        QCOMPARE(onDisk(textOf(state->note(), "id"))->at("seconds").as_int64(), 600);
    }

    // When the application goes inactive the recording is ended and kept as a draft. 3500 ms is
    // stored as 3 seconds, and the file must hold data.
    void lifecycleStopsRecording()
    {
        auto state = composer();
        finish(state->start());
        clock_.now = 3500;
        state->didChangeAppLifecycleState(Qt::ApplicationInactive);
        QTRY_VERIFY(!state->saving());
        QVERIFY(!state->recording());
        const std::optional<boost::json::object> draft = onDisk(textOf(state->note(), "id"));
        QCOMPARE(draft->at("seconds").as_int64(), 3);
        QVERIFY(QFileInfo(store_->file(textOf(*draft, "file"))).size() > 0);
    }

    // The first leave() only stops the recorder and keeps the composer open, so the user can
    // decide about the recording. The second one closes it, and record and file both stay as an
    // unsaved draft.
    void closeWhileRecordingStopsFirst()
    {
        auto state = composer();
        finish(state->start());
        finish(state->leave());
        QVERIFY(!state->recording());
        QVERIFY(!state->closed());
        QCOMPARE(platform_.recorder->stops, 1);
        finish(state->leave());
        QVERIFY(state->closed());
        const std::optional<boost::json::object> draft = onDisk(textOf(state->note(), "id"));
        QVERIFY(!draft->at("saved").as_bool());
        QVERIFY(QFileInfo::exists(store_->file(textOf(*draft, "file"))));
    }

    void cancelWhileWaitingIgnoresLateAnswer_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::newRow("late grant") << true;
        QTest::newRow("late denial") << false;
    }

    // The answer to the permission request arrives after the user has cancelled. Whether it is a
    // grant or a denial, it must neither start the recorder nor show an error.
    void cancelWhileWaitingIgnoresLateAnswer()
    {
        QFETCH(bool, granted);
        platform_.recorder->permission = granted;
        auto state = composer();
        // Closed before start(), so the request hangs at the gate. It has to be started detached,
        // because finish() would wait for an answer that cannot come yet.
        platform_.recorder->permissionGate.close();
        startDetached(state->start());
        QVERIFY(state->waitingForPermission());
        QVERIFY(visibleTexts(*state).contains(QStringLiteral("Waiting for microphone permission…")));
        button(*state, "cancelPermission")->click();
        QTRY_VERIFY(!state->waitingForPermission());
        QVERIFY(!state->closed());
        platform_.recorder->permissionGate.open();
        // Gives the late answer time to travel through the composer; without the wait the checks
        // would run before it could do harm.
        QTest::qWait(30);
        QVERIFY(platform_.recorder->started.isEmpty());
        QVERIFY(!state->recording());
        QCOMPARE(state->error(), std::nullopt);
        QCOMPARE(textOf(state->note(), "kind"), QStringLiteral("text"));
        // The audio draft was written before permission was asked. With nothing typed, cancelling
        // has to remove it and not merely turn it back into text.
        QVERIFY(!onDisk(textOf(state->note(), "id")));
    }

    // Left while the draft was being written: nothing is recorded and the draft names no recording.
    void leaveDuringDraftWriteRecordsNothing()
    {
        auto state = composer();
        typeInto(state->textField(), QStringLiteral("Before the tone"));
        // Returns at the first point where start() has to wait, so the next lines see the composer
        // midway: the note in memory is already audio, while the recorder has not been asked to
        // record.
        startDetached(state->start());
        QVERIFY(state->waitingForPermission());
        QCOMPARE(textOf(state->note(), "kind"), QStringLiteral("audio"));
        finish(state->leave());
        // The detached start() has to notice by itself that the composer was left and turn the
        // note back into text, which may happen after leave() has returned.
        QTRY_COMPARE(textOf(state->note(), "kind"), QStringLiteral("text"));
        QTest::qWait(20);
        QVERIFY(platform_.recorder->started.isEmpty());
        QCOMPARE(state->error(), std::nullopt);
        const std::optional<boost::json::object> draft = onDisk(textOf(state->note(), "id"));
        QCOMPARE(textOf(*draft, "kind"), QStringLiteral("text"));
        // A record that still named a file would come back as a voice draft without a recording.
        QVERIFY(!draft->contains("file"));
        QCOMPARE(textOf(*draft, "text"), QStringLiteral("Before the tone"));
    }

    void deniedPermissionRewritesAsText()
    {
        platform_.recorder->permission = false;
        // Stored before the composer opens, so that it is resumed. The refusal must then give this
        // same record back as text, without the file and mime entries added for recording.
        const boost::json::object earlier = draftOf("text", QStringLiteral("Idea"));
        finish(store_->save(earlier));
        auto state = composer();
        finish(state->start());
        QCOMPARE(state->error(), std::optional(kAllowMicrophone));
        QVERIFY(!state->waitingForPermission());
        const std::optional<boost::json::object> draft = onDisk(textOf(earlier, "id"));
        QCOMPARE(textOf(*draft, "kind"), QStringLiteral("text"));
        QVERIFY(!draft->contains("file") && !draft->contains("mime"));
        QCOMPARE(textOf(*draft, "text"), QStringLiteral("Idea"));
    }

    void failedStartRewritesAsText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("with text") << QStringLiteral("Before the tone");
        QTest::newRow("nothing typed") << QString();
    }

    // The recorder's own reason is shown; a draft that holds nothing is not left behind, where it
    // would come back as a recovered local draft.
    void failedStartRewritesAsText()
    {
        // With text typed the draft stays as a text note; without any it is removed, so the record
        // exists exactly when typed is not empty.
        QFETCH(QString, typed);
        platform_.recorder->failStart = true;
        auto state = composer();
        // Set without key events, so typing further down is the first edit after the failure and
        // the one that must clear the error.
        state->textField()->setText(typed);
        finish(state->start());
        QCOMPARE(state->error(), std::optional(QStringLiteral("No microphone is available.")));
        QVERIFY(button(*state, "recordVoiceNote")->isVisibleTo(state.get()));
        const std::optional<boost::json::object> draft = onDisk(textOf(state->note(), "id"));
        QCOMPARE(draft.has_value(), !typed.isEmpty());
        if (draft) {
            QVERIFY(!draft->contains("file"));
            QCOMPARE(textOf(*draft, "text"), typed);
        }
        // Both extensions are searched for, since which encoder was chosen does not matter here: a
        // failed start may leave no sound file.
        QDir folder(store_->folder());
        QVERIFY(folder.entryList({QStringLiteral("*.m4a"), QStringLiteral("*.wav")}, QDir::Files).isEmpty());
        // The user types a text note instead: the recorder's failure is no longer shown.
        QTest::keyClicks(state->textField()->edit(), QStringLiteral(" typed"));
        QCOMPARE(state->error(), std::nullopt);
        QVERIFY(!state->findChild<QLabel *>(QStringLiteral("composerError"))->isVisibleTo(state.get()));
    }

    // The recorder starts and stops normally but yields no file. The note stays an audio draft, so
    // the record button stays hidden, and save() refuses with a message of its own instead of
    // storing a voice note without sound.
    void nothingCapturedKeepsAudioDraft()
    {
        platform_.recorder->capturesAudio = false;
        auto state = composer();
        finish(state->start());
        finish(state->stop());
        QCOMPARE(state->error(),
                 std::optional(QStringLiteral("No audio was captured. Try recording again.")));
        QVERIFY(!button(*state, "recordVoiceNote")->isVisibleTo(state.get()));
        finish(state->save());
        QCOMPARE(state->error(), std::optional(QStringLiteral(
                                     "No recording file was saved. Record again or discard this draft.")));
        QVERIFY(!state->closed());
    }

    // Saving and leaving report the general failure, while the delayed draft write has its own
    // message, as the user did not ask for that write and has to be told to keep the window open.
    void failedWritesKeepTheDialogOpen_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("save") << "save" << kGenericFailure;
        QTest::newRow("leave") << "leave" << kGenericFailure;
        QTest::newRow("autosave") << "autosave"
                                  << "Draft could not save locally. Keep this window open and retry.";
    }

    // A store whose folder is a plain file: every write fails.
    void failedWritesKeepTheDialogOpen()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        // An empty file takes the place where the store expects its folder. This fails in the same
        // way on any platform and needs no change of permissions.
        QFile blocker(folder_->filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DeviceNotes broken(folder_->filePath("blocked"));
        // Built directly because composer() always uses store_. The broken store is declared first
        // and so outlives the composer.
        LocalNoteComposerState state(LocalNoteComposer{&broken, trade_, false, {}}, clock_.timing());
        typeInto(state.textField(), QStringLiteral("Not lost"));
        if (action == u"save") finish(state.save());
        if (action == u"leave") finish(state.leave());
        // Unlike the two calls above it is not waited for; the write goes on by itself, which is
        // why the error is polled for below.
        if (action == u"autosave") state.autosave();
        QTRY_COMPARE(state.error(), std::optional(message));
        QVERIFY(!state.closed());
        QVERIFY(!state.saving());
        QCOMPARE(state.textField()->text(), QStringLiteral("Not lost"));
        // The button must come back on after the failure, or the user could not try again.
        QVERIFY(button(state, "saveNote")->isEnabled());
    }

    // Discarding a recorded draft has to remove both files, the JSON record and the sound.
    void discardRemovesRecordAndRecording()
    {
        auto state = composer();
        finish(state->start());
        finish(state->stop());
        // The id and path are read while the composer still holds the note, and the file is shown
        // to exist first; otherwise its absence at the end would prove nothing.
        const QString id = textOf(state->note(), "id");
        const QString recording = store_->file(textOf(state->note(), "file"));
        QVERIFY(QFileInfo::exists(recording));
        QCOMPARE(button(*state, "discardDraft")->text(), QStringLiteral("Discard draft"));
        finish(state->leave(true));
        QVERIFY(state->closed());
        QVERIFY(!onDisk(id));
        QVERIFY(!QFileInfo::exists(recording));
    }

    void leaveWritesBlanksButNotEmpty_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("written");
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("empty") << "" << false;
    }

    // Blanks are too little to save, so the button stays off, yet leaving keeps them as a draft
    // exactly as typed. Only a field with no characters at all leaves no record.
    void leaveWritesBlanksButNotEmpty()
    {
        QFETCH(QString, typed);
        QFETCH(bool, written);
        auto state = composer();
        typeInto(state->textField(), typed);
        QVERIFY(!button(*state, "saveNote")->isEnabled());
        finish(state->leave());
        QVERIFY(state->closed());
        const std::optional<boost::json::object> draft = onDisk(textOf(state->note(), "id"));
        QCOMPARE(draft.has_value(), written);
        if (draft) {
            QCOMPARE(textOf(*draft, "text"), typed);
            QVERIFY(!draft->at("saved").as_bool());
        }
    }

    void autosaveWritesDraftAfterDelay()
    {
        // Not made through composer(), whose delay of an hour would never run out here. The 20 ms
        // pass in real time; clock_ is not moved for them.
        auto state = std::make_unique<LocalNoteComposerState>(
            LocalNoteComposer{store_.get(), trade_, false, {}}, clock_.timing(20ms));
        typeInto(state->textField(), QStringLiteral("Wait for the retest"));
        const QString id = textOf(state->note(), "id");
        // Checked right after typing: the record must come from the delay and not from the key
        // presses themselves.
        QVERIFY(!onDisk(id));
        QTRY_VERIFY(onDisk(id).has_value());
        QCOMPARE(textOf(*onDisk(id), "text"), QStringLiteral("Wait for the retest"));
    }

    // While a saved note is being edited, typing and leaving must not change it. The delay is 5 ms
    // and the wait 40 ms, so a delayed write would have had ample time to show.
    void editingExistingWritesNothingUntilSave()
    {
        const boost::json::object saved = draftOf("text", QStringLiteral("Held too long"), true);
        finish(store_->save(saved));
        // The raw bytes are kept, so even a rewrite that changes nothing but a time or the order
        // of keys would be noticed.
        const QByteArray before = [&] {
            QFile file(store_->file(textOf(saved, "id") + ".json"));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        auto state = std::make_unique<LocalNoteComposerState>(
            LocalNoteComposer{store_.get(), trade_, false, saved}, clock_.timing(5ms));
        QCOMPARE(state->title(), QStringLiteral("Edit note for EURUSD"));
        QCOMPARE(button(*state, "discardDraft")->text(), QStringLiteral("Cancel"));
        QVERIFY(!button(*state, "recordVoiceNote")->isVisibleTo(state.get()));
        typeInto(state->textField(), QStringLiteral(" and again"));
        QTest::qWait(40);
        finish(state->leave());
        QVERIFY(state->closed());
        QFile file(store_->file(textOf(saved, "id") + ".json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // Writes reach the disk in the order issued, so the last one issued wins.
    void writesKeepIssueOrder()
    {
        auto state = composer();
        typeInto(state->textField(), QStringLiteral("first words"));
        const QString id = textOf(state->note(), "id");
        // Issued but not waited for, so this write of a text note may still be under way when
        // start() issues its write of the audio note. Should the older one land last, the kind on
        // disk would be text.
        state->autosave();
        finish(state->start());
        QCOMPARE(textOf(*onDisk(id), "kind"), QStringLiteral("audio"));
        QCOMPARE(textOf(*onDisk(id), "text"), QStringLiteral("first words"));
        finish(state->stop());
        // The same race once more, now between an unsaved draft and the final save.
        state->autosave();
        finish(state->save());
        // Leaves time for a delayed older write to come through; it would set saved back to false.
        QTest::qWait(20);
        QVERIFY(onDisk(id)->at("saved").as_bool());
    }

    // Dictation starts nothing by itself: it puts the focus into the field and shows the hint, the
    // same text that voiceTypingIsUnsupported() expects as the refusal's message.
    void dictationShowsHint()
    {
        auto state = composer();
        finish(state->dictate());
        QCOMPARE(state->hint(), std::optional(kDictationHint));
        QVERIFY(state->textField()->edit()->hasFocus());
        QVERIFY(visibleTexts(*state).contains(kDictationHint));
    }

    void dialogEscapeKeepsDraft()
    {
        QWidget host;
        host.show();
        bool finished = false;
        // The coroutine reaches host, finished and this through the lambda object, not through its
        // own frame. The lambda therefore needs a name and has to live until the task is done.
        auto run = [&]() -> QCoro::Task<> {
            co_await composeTradeNote(&host, *store_, trade_);
            finished = true;
        };
        QCoro::Task<> task = run();
        QDialog *dialog = nullptr;
        // The dialog opens while the task is suspended, so it is looked up as a child of the host
        // until it appears.
        QTRY_VERIFY((dialog = host.findChild<QDialog *>("noteComposerDialog")) != nullptr);
        QCOMPARE(dialog->width(), 460);
        auto *state = dialog->findChild<LocalNoteComposerState *>();
        typeInto(state->textField(), QStringLiteral("Kept"));
        const QString id = textOf(state->note(), "id");
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Escape leaves the composer as closing does, and the draft is written on the way out.
        // Reading the file before the task has finished could be too early.
        QTRY_VERIFY(finished);
        QCOMPARE(textOf(*onDisk(id), "text"), QStringLiteral("Kept"));
    }

    // The dialog grows with a long note up to its limit before its body scrolls; the buttons stay
    // below the body, never scrolled out of sight.
    void dialogGrowsWithTheNote()
    {
        QWidget host;
        // Taller than the dialog's limit of 660, so that limit and not the host is what stops the
        // growth.
        host.resize(1280, 900);
        host.show();
        QCoro::Task<> task = composeTradeNote(&host, *store_, trade_);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = host.findChild<QDialog *>("noteComposerDialog")) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        auto *scroll = dialog->findChild<QScrollArea *>("noteComposerScroll");
        auto *save = dialog->findChild<QPushButton *>("saveNote");
        // A button inside the scroll area could be moved out of sight by a long note.
        QVERIFY(!scroll->isAncestorOf(save));
        const int before = dialog->height();
        auto *state = dialog->findChild<LocalNoteComposerState *>();
        state->textField()->edit()->insertPlainText(QStringLiteral("line\n").repeated(12));
        QTRY_VERIFY(dialog->height() > before);
        QVERIFY(dialog->height() <= 660);
        // Fonts differ between platforms, so two outcomes are right: the dialog has reached 660,
        // or it has room for everything and nothing is left to scroll.
        QTRY_VERIFY(dialog->height() == 660 || scroll->verticalScrollBar()->maximum() == 0);
        QVERIFY(dialog->rect().contains(save->geometry()));
        const QPointer<QDialog> closing(dialog); // deleted once it has closed
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!closing || !closing->isVisible());
    }

    // --- Note view

    void voiceDurationText_data()
    {
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<QString>("shown");
        QTest::newRow("75") << QByteArray(R"({"seconds":75})") << "1:15";
        QTest::newRow("600") << QByteArray(R"({"seconds":600})") << "10:00";
        QTest::newRow("absent") << QByteArray("{}") << "0:00";
        QTest::newRow("text") << QByteArray(R"({"seconds":"9"})") << "0:09";
        QTest::newRow("fraction") << QByteArray(R"({"seconds":"12.5"})") << "0:00";
    }

    // Seconds become minutes and two digits of seconds, so 75 gives 1:15. A whole number given as
    // a string counts too, while a missing value or a string with a fraction gives 0:00 and no
    // error.
    void voiceDurationText()
    {
        QFETCH(QByteArray, note);
        QFETCH(QString, shown);
        QCOMPARE(voiceDuration(parseJson(note)->as_object()), shown);
    }

    void tradeTimeText_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("utc") << QByteArray(R"("2026-12-17T09:05:00.123456Z")") << "17 Dec · 09:05 UTC";
        QTest::newRow("offset") << QByteArray(R"("2026-03-01T23:30:00-05:00")") << "02 Mar · 04:30 UTC";
        QTest::newRow("broken") << QByteArray(R"("yesterday")") << "Time unavailable";
        QTest::newRow("null") << QByteArray("null") << "Time unavailable";
    }

    // Times are turned into UTC before they are shown, so 23:30 on 1 March at five hours behind
    // UTC becomes 04:30 on 2 March. Fractions of a second are dropped, and null or unreadable text
    // gives the fallback wording.
    void tradeTimeText()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, shown);
        QCOMPARE(burgundyTradeTime(parseJson(value).value()), shown);
    }

    void fullNoteOfDraftText()
    {
        boost::json::object note = draftOf("text", QStringLiteral("Chased the move"));
        // A fixed time makes the line with the date predictable. As the note is not saved, that
        // line calls it a recovered draft.
        note["created"] = "2026-12-17T09:05:00.000Z";
        LocalNoteViewState view(LocalNoteView{store_.get(), note});
        const QStringList texts = visibleTexts(view);
        QVERIFY(texts.contains(QStringLiteral("Chased the move")));
        QVERIFY(texts.contains(QStringLiteral("Recovered local draft · 17 Dec · 09:05 UTC")));
        QVERIFY(!view.findChild<QPushButton *>("noteVoiceButton")->isVisibleTo(&view));
    }

    // The record names an image that was never written. The view says so in place of the picture
    // and still shows the note's text.
    void fullNoteWithMissingImage()
    {
        boost::json::object note = draftOf("image", QStringLiteral("Chart at entry"), true);
        note["file"] = "missing.png";
        LocalNoteViewState view(LocalNoteView{store_.get(), note});
        const QStringList texts = visibleTexts(view);
        QVERIFY(texts.contains(QStringLiteral("This device image could not load.")));
        QVERIFY(texts.contains(QStringLiteral("Chart at entry")));
        // Only the start of the line is compared, because the time after it is that of the test
        // run.
        QVERIFY(texts.filter(QStringLiteral("Saved on this device · ")).size() == 1);
    }

    // One voice note in three layouts: the pill, the full note and the bar with a timeline. For a
    // length of zero the pill writes 0:00 and the full note 0s, and the bar's slider stays off
    // because there is nothing to seek in.
    void pillAndFullNoteLabels()
    {
        boost::json::object note = draftOf("audio", QString(), true);
        note["file"] = "absent.wav";
        LocalNoteViewState pill(LocalNoteView{store_.get(), note, true});
        auto *button = pill.findChild<QToolButton *>("voicePill");
        QCOMPARE(button->text(), QStringLiteral("Voice note · 0:00"));
        QCOMPARE(button->toolTip(), QStringLiteral("Play voice note"));
        LocalNoteViewState full(LocalNoteView{store_.get(), note});
        QCOMPARE(full.findChild<QPushButton *>("noteVoiceButton")->text(), QStringLiteral("Voice note · 0s"));
        LocalNoteViewState bar(LocalNoteView{store_.get(), note, false, true});
        QCOMPARE(bar.findChild<QLabel *>("playbackTime")->text(), QStringLiteral("0:00 / 0:00"));
        QVERIFY(!bar.findChild<QSlider *>("playbackSlider")->isEnabled());
    }

    void missingRecordingCannotPlay()
    {
        boost::json::object note = draftOf("audio", QString(), true);
        note["file"] = "absent.wav";
        LocalNoteViewState pill(LocalNoteView{store_.get(), note, true});
        // The coroutine ends normally though the file is missing; the failure is reported through
        // error(), and on the pill through its tool tip.
        finish(pill.togglePlayback());
        QVERIFY(!pill.playing());
        const QString failed = QStringLiteral("This recording could not play on this device.");
        QCOMPARE(pill.error(), std::optional(failed));
        QCOMPARE(pill.findChild<QToolButton *>("voicePill")->toolTip(), failed);
    }

    void barPlaysRecordingToTheEnd()
    {
        // The tone lasts 700 ms while the record says 1 second, so the duration checked below can
        // only come from the player.
        const boost::json::object note = storedVoice(1, true, 700);
        LocalNoteViewState bar(LocalNoteView{store_.get(), note, false, true});
        bar.show();
        finish(bar.togglePlayback());
        QVERIFY(bar.playing());
        QVERIFY(bar.started());
        QCOMPARE(bar.findChild<QToolButton *>("playbackButton")->toolTip(),
                 QStringLiteral("Pause voice note"));
        // The player learns the length while loading and may not report it to the millisecond,
        // hence a range around 700 and a generous time limit.
        QTRY_VERIFY_WITH_TIMEOUT(bar.durationMs() > 600 && bar.durationMs() < 800, 5000);
        QTRY_VERIFY(bar.findChild<QSlider *>("playbackSlider")->isEnabled());
        // A spy counts only what is sent after it was made, so it has to be in place before the
        // tone ends.
        QSignalSpy completed(bar.player(), &AudioPlayback::completed);
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() == 1, 10000);
        // Reaching the end puts the bar back to its first state, with the position and the shown
        // length at zero, and the last lines show that it can be played again from there.
        QVERIFY(!bar.playing());
        QVERIFY(!bar.started());
        QCOMPARE(bar.position(), 0);
        QCOMPARE(bar.findChild<QToolButton *>("playbackButton")->toolTip(),
                 QStringLiteral("Play voice note"));
        QCOMPARE(bar.findChild<QLabel *>("playbackTime")->text(), QStringLiteral("0:00 / 0:00"));
        finish(bar.togglePlayback());
        QVERIFY(bar.playing());
    }

    void barPausesAndResumes()
    {
        const boost::json::object note = storedVoice(2, true, 2000);
        LocalNoteViewState bar(LocalNoteView{store_.get(), note, false, true});
        finish(bar.togglePlayback());
        // The position must have moved on clearly before the pause, or resuming could not be told
        // from starting over.
        QTRY_VERIFY_WITH_TIMEOUT(bar.position() > 200, 5000);
        finish(bar.togglePlayback());
        QVERIFY(!bar.playing());
        QVERIFY(bar.started());
        // Seeking works while paused, and the fraction is dropped: 1500.4 becomes 1500, which lies
        // within the 2000 ms of the tone.
        finish(bar.seek(1500.4));
        QCOMPARE(bar.position(), 1500);
        finish(bar.togglePlayback());
        QVERIFY(bar.playing());
        QTest::qWait(100);
        // A restart from the beginning would be at about 100 ms here, and a lost seek not far
        // above 200.
        QVERIFY(bar.position() >= 1500);
    }

    void playAfterPause_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("timeline");
        QTest::addColumn<QString>("again");
        QTest::newRow("pill restarts") << true << false << "play";
        QTest::newRow("full note restarts") << false << false << "play";
        QTest::newRow("bar resumes") << false << true << "resume";
    }

    // Three presses give play, pause and a third call that depends on the layout. Only the bar
    // shows a position, so only it resumes there; the pill and the full note play from the start.
    void playAfterPause()
    {
        QFETCH(bool, compact);
        QFETCH(bool, timeline);
        QFETCH(QString, again);
        auto player = std::make_unique<ScriptedPlayer>();
        // Taken before the player is moved into the registry, as the test has no access to it
        // afterwards.
        const std::shared_ptr<ScriptedPlayer::Calls> calls = player->calls;
        PluginRegistry::shared().add(std::move(player));
        const boost::json::object note = storedVoice(2, true);
        LocalNoteViewState view(LocalNoteView{store_.get(), note, compact, timeline});
        finish(view.togglePlayback());
        finish(view.togglePlayback());
        finish(view.togglePlayback());
        QCOMPARE(calls->made, (QStringList{"play", "pause", again}));
        QVERIFY(view.playing());
    }

    void secondPressWhileBusyIsIgnored()
    {
        auto player = std::make_unique<ScriptedPlayer>();
        const std::shared_ptr<ScriptedPlayer::Calls> calls = player->calls;
        PluginRegistry::shared().add(std::move(player));
        const boost::json::object note = storedVoice(2, true);
        LocalNoteViewState bar(LocalNoteView{store_.get(), note, false, true});
        // Holds the first play call halfway, which keeps the bar busy for as long as the test
        // needs.
        calls->gate.close();
        startDetached(bar.togglePlayback());
        QVERIFY(bar.busy());
        QVERIFY(!bar.findChild<QToolButton *>("playbackButton")->isEnabled());
        // Called directly because the button is off by now; the view itself has to refuse the
        // second press. Otherwise a second call would be listed once the gate opens.
        startDetached(bar.togglePlayback());
        calls->gate.open();
        QTRY_VERIFY(!bar.busy());
        QCOMPARE(calls->made, QStringList{"play"});
        QVERIFY(bar.playing());
    }

    // A changed text must not disturb playback. The same pointer shows that the player was kept
    // and not replaced by a new one that happens to play too.
    void viewKeepsPlayerAcrossUpdate()
    {
        const boost::json::object note = storedVoice(1, true, 700);
        LocalNoteViewState bar(LocalNoteView{store_.get(), note, false, true});
        finish(bar.togglePlayback());
        AudioPlayback *player = bar.player();
        boost::json::object renamed = note;
        renamed["text"] = "changed elsewhere";
        bar.update(LocalNoteView{store_.get(), renamed, false, true});
        QCOMPARE(bar.player(), player);
        QVERIFY(bar.playing());
    }

    // --- Inline editor and notes section

    void writtenNotePicksNewestSavedText()
    {
        // Of three notes only the oldest qualifies: the review is of another kind and the last
        // text is still a draft, though both are newer.
        finish(store_->save(draftOf("text", QStringLiteral("older"), true)));
        QTest::qWait(2);
        finish(store_->save(draftOf("review", QStringLiteral("review"), true)));
        finish(store_->save(draftOf("text", QStringLiteral("draft"), false)));
        const std::optional<boost::json::object> written = writtenNote(store_->forTrade(trade_));
        QVERIFY(written);
        QCOMPARE(textOf(*written, "text"), QStringLiteral("older"));
    }

    // typed is the whole content of the field, and a stored note reads "Held". Away from the
    // panel, Save on a saved note needs a change, and emptying counts as one; a draft can be saved
    // as it stands but not when emptied.
    void inlineButtons_data()
    {
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("stored"); // "none", "saved" or "draft"
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("saveOn");
        QTest::addColumn<bool>("secondOn");
        QTest::newRow("new, untouched") << false << "none"
                                        << "" << false << false;
        QTest::newRow("new, typed") << false << "none"
                                    << "Scaled in" << true << true;
        QTest::newRow("new, blanks") << false << "none"
                                     << "  " << false << true;
        QTest::newRow("saved, unchanged") << false << "saved"
                                          << "Held" << false << false;
        QTest::newRow("saved, emptied") << false << "saved"
                                        << "" << true << true;
        QTest::newRow("draft, unchanged") << false << "draft"
                                          << "Held" << true << false;
        QTest::newRow("draft, emptied") << false << "draft"
                                        << "" << false << true;
        // In the panel the second button is Cancel and stays on. Save depends only on whether
        // there is text, even if that text is unchanged.
        QTest::newRow("panel, saved, unchanged") << true << "saved"
                                                 << "Held" << true << true;
        QTest::newRow("panel, saved, emptied") << true << "saved"
                                               << "" << false << true;
        QTest::newRow("panel, new, blanks") << true << "none"
                                            << " " << false << true;
    }

    void inlineButtons()
    {
        QFETCH(bool, temporary);
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, saveOn);
        QFETCH(bool, secondOn);
        std::optional<boost::json::object> existing;
        if (stored != u"none") {
            const boost::json::object note = draftOf("text", QStringLiteral("Held"), stored == u"saved");
            finish(store_->save(note));
            // Only a saved note is handed in. A draft is left for the editor to find in the store,
            // as it does in use.
            if (stored == u"saved") existing = note;
        }
        std::function<void()> onClose;
        // Having a close callback is what makes the editor a temporary panel with Cancel instead
        // of Reset.
        if (temporary) onClose = [] {};
        LocalInlineNoteState editor(LocalInlineNote{store_.get(), trade_, onClose, existing});
        editor.textField()->setText(typed);
        QCOMPARE(editor.saveButton()->isEnabled(), saveOn);
        QCOMPARE(editor.secondButton()->isEnabled(), secondOn);
        QCOMPARE(editor.secondButton()->text(),
                 temporary ? QStringLiteral("Cancel") : QStringLiteral("Reset"));
    }

    // The owner of the editor keeps unsaved text through a callback and may hand it back later.
    // The callback gets the text while it differs from the saved note, and nothing once it matches
    // again or has been saved.
    void inlineKeptDraftHandedBack()
    {
        const boost::json::object saved = draftOf("text", QStringLiteral("Held"), true);
        finish(store_->save(saved));
        QList<std::optional<QString>> reported;
        auto onDraft = [&reported](std::optional<QString> text) { reported.append(text); };
        LocalInlineNoteState editor(LocalInlineNote{
            store_.get(), trade_, {}, saved, false, QStringLiteral("Held and added"), onDraft});
        // The text handed back wins over the saved one, and as the two differ, Save is on from the
        // start.
        QCOMPARE(editor.textField()->text(), QStringLiteral("Held and added"));
        QVERIFY(editor.saveButton()->isEnabled());
        editor.textField()->setText(QStringLiteral("Held"));
        QCOMPARE(reported.last(), std::nullopt);
        QVERIFY(!editor.saveButton()->isEnabled());
        typeInto(editor.textField(), QStringLiteral("!"));
        QCOMPARE(reported.last(), std::optional(QStringLiteral("Held!")));
        finish(editor.save());
        QCOMPARE(reported.last(), std::nullopt);
        QCOMPARE(textOf(*onDisk(textOf(saved, "id")), "text"), QStringLiteral("Held!"));
        QCOMPARE(editor.savedText(), QStringLiteral("Held!"));
    }

    // A failed save must lose nothing: the panel stays open with its text, shows the error and is
    // ready for another try, and the close callback is not called.
    void inlineSaveFailureKeepsText()
    {
        QFile blocker(folder_->filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DeviceNotes broken(folder_->filePath("blocked"));
        int closes = 0;
        LocalInlineNoteState panel(LocalInlineNote{&broken, trade_, [&closes] { ++closes; }, {}, true});
        panel.textField()->setText(QStringLiteral("Keep me"));
        finish(panel.save());
        QCOMPARE(panel.error(), std::optional(kGenericFailure));
        QVERIFY(visibleTexts(panel).contains(kGenericFailure));
        QCOMPARE(panel.textField()->text(), QStringLiteral("Keep me"));
        QVERIFY(!panel.saving());
        QCOMPARE(closes, 0);
    }

    void inlinePanelSavesAndCloses()
    {
        int closes = 0;
        LocalInlineNoteState panel(LocalInlineNote{store_.get(), trade_, [&closes] { ++closes; }, {}, true});
        panel.show();
        panel.activateWindow();
        // Here an inactive window is a failure, as the field can report focus only in an active
        // one.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QVERIFY(panel.textField()->edit()->hasFocus());
        typeInto(panel.textField(), QStringLiteral("Quick one"));
        finish(panel.save());
        // Exactly one call; a second could make the owner close something that is already gone.
        QCOMPARE(closes, 1);
        const std::optional<boost::json::object> written = writtenNote(store_->forTrade(trade_));
        QCOMPARE(textOf(*written, "text"), QStringLiteral("Quick one"));
    }

    // A reload while the user types may update what counts as saved, but must leave the field, its
    // text, the focus and the cursor alone.
    void reloadWhileTypingKeepsField()
    {
        const boost::json::object saved = draftOf("text", QStringLiteral("Plan"), true);
        finish(store_->save(saved));
        TradeNoteForm form(*store_, trade_);
        form.resize(600, 400);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        NoteTextField *field = form.editor()->textField();
        QCOMPARE(field->text(), QStringLiteral("Plan"));
        typeInto(field, QStringLiteral(" B"));
        QTextCursor cursor = field->edit()->textCursor();
        // A place in the middle, because replacing the text would move the cursor away from it.
        cursor.setPosition(2);
        field->edit()->setTextCursor(cursor);

        // A second store on the same folder plays another writer. store_ knows nothing of its
        // change until refresh() reads the folder.
        DeviceNotes other(folder_->path());
        boost::json::object elsewhere = saved;
        elsewhere["text"] = "Plan from elsewhere";
        finish(other.save(elsewhere));
        finish(store_->refresh());
        QCOMPARE(form.editor()->textField(), field);
        QCOMPARE(field->text(), QStringLiteral("Plan B"));
        QVERIFY(field->edit()->hasFocus());
        QCOMPARE(field->edit()->textCursor().position(), 2);
        QCOMPARE(form.editor()->savedText(), QStringLiteral("Plan from elsewhere"));

        // Now the field equals the saved text, so there is no unsaved edit left to protect, and
        // the next reload may replace what it shows.
        field->setText(QStringLiteral("Plan from elsewhere"));
        elsewhere["text"] = "Third version";
        finish(other.save(elsewhere));
        finish(store_->refresh());
        QCOMPARE(field->text(), QStringLiteral("Third version"));
    }

    // A draft counts as not yet saved, so Save is on without any typing, while Reset is off
    // because there is nothing to take back. Saving keeps the id and sets saved.
    void resumedDraftCanBeSavedUnchanged()
    {
        const boost::json::object draft = draftOf("text", QStringLiteral("Typed in the composer"));
        finish(store_->save(draft));
        LocalInlineNoteState editor(LocalInlineNote{store_.get(), trade_});
        QCOMPARE(textOf(editor.note(), "id"), textOf(draft, "id"));
        QCOMPARE(editor.textField()->text(), QStringLiteral("Typed in the composer"));
        QVERIFY(editor.saveButton()->isEnabled());
        QVERIFY(!editor.secondButton()->isEnabled());
        finish(editor.save());
        QVERIFY(onDisk(textOf(draft, "id"))->at("saved").as_bool());
    }

    void inlineSaveNeverReplacesVoiceNote_data()
    {
        QTest::addColumn<bool>("sameStore");
        QTest::newRow("composer on the same store") << true;
        QTest::newRow("composer on another store of the folder") << false;
    }

    // Editor and composer start from one draft, and the composer turns it into a saved voice note.
    // When the editor saves afterwards it has to write under a new id, or it would overwrite the
    // record of the recording.
    void inlineSaveNeverReplacesVoiceNote()
    {
        QFETCH(bool, sameStore);
        const boost::json::object draft = draftOf("text", QStringLiteral("Both began here"));
        finish(store_->save(draft));
        TradeNoteForm form(*store_, trade_);
        LocalInlineNoteState *editor = form.editor();
        QCOMPARE(textOf(editor->note(), "id"), textOf(draft, "id"));

        DeviceNotes other(folder_->path());
        // A new store has to read the folder first; otherwise its composer would not find the
        // draft and would start a note of its own.
        finish(other.refresh());
        auto composerState = std::make_unique<LocalNoteComposerState>(
            LocalNoteComposer{sameStore ? store_.get() : &other, trade_, false, {}}, clock_.timing());
        QCOMPARE(textOf(composerState->note(), "id"), textOf(draft, "id"));
        finish(composerState->start());
        finish(composerState->stop());
        finish(composerState->save());
        QVERIFY(composerState->closed());
        composerState.reset();

        typeInto(editor->textField(), QStringLiteral(", went on there"));
        // In the second row store_ has not been refreshed since the composer saved, so the change
        // is to be found only in the folder, not in the notes this store has read.
        finish(editor->save());
        const std::optional<boost::json::object> voice = onDisk(textOf(draft, "id"));
        QCOMPARE(textOf(*voice, "kind"), QStringLiteral("audio"));
        QVERIFY(QFileInfo(store_->file(textOf(*voice, "file"))).size() > 0);
        QVERIFY(textOf(editor->note(), "id") != textOf(draft, "id"));
        const std::optional<boost::json::object> written = writtenNote(store_->forTrade(trade_));
        QCOMPARE(textOf(*written, "text"), QStringLiteral("Both began here, went on there"));
        QCOMPARE(form.voiceNoteIds(), QStringList{textOf(draft, "id")});
    }

    // Opening the form for a trade without notes shows the empty state and creates no record.
    void formWithoutNotes()
    {
        TradeNoteForm form(*store_, trade_);
        const QStringList texts = visibleTexts(form);
        QVERIFY(texts.contains(QStringLiteral("No recording yet")));
        QVERIFY(texts.contains(QStringLiteral("Record new")));
        QVERIFY(texts.contains(QStringLiteral("Voice note")));
        QVERIFY(!form.editor()->saveButton()->isEnabled());
        QVERIFY(!form.editor()->secondButton()->isEnabled());
        QCOMPARE(form.recordNewButton()->accessibleName(), QStringLiteral("Record voice note"));
        QVERIFY(store_->notes().isEmpty());
    }

    // Voice notes are listed newest first, the newest saved text goes into the editor and the
    // older one among the further notes. Reviews and drafts are in neither list.
    void formListsVoiceAndFurtherNotes()
    {
        const boost::json::object older = storedVoice(3, true);
        // As the order goes by creation time, the two recordings must not fall into the same
        // millisecond; the same holds for the two texts below.
        QTest::qWait(2);
        const boost::json::object newer = storedVoice(5, true);
        finish(store_->save(storedVoice(1, false))); // a draft is not listed
        finish(store_->save(draftOf("review", QStringLiteral("Review text"), true)));
        const boost::json::object furtherNote = draftOf("text", QStringLiteral("An earlier thought"), true);
        finish(store_->save(furtherNote));
        QTest::qWait(2);
        const boost::json::object written = draftOf("text", QStringLiteral("The written note"), true);
        finish(store_->save(written));

        TradeNoteForm form(*store_, trade_);
        form.resize(600, 500);
        form.show();
        QCOMPARE(form.voiceNoteIds(), (QStringList{textOf(newer, "id"), textOf(older, "id")}));
        QCOMPARE(form.furtherNoteIds(), QStringList{textOf(furtherNote, "id")});
        QCOMPARE(form.editor()->textField()->text(), QStringLiteral("The written note"));
        QVERIFY(form.recordNewBeside());
        QVERIFY(!visibleTexts(form).contains(QStringLiteral("Review text")));
        QCOMPARE(form.findChildren<QToolButton *>("editRecordingNote").size(), 2);
        QCOMPARE(form.findChildren<QToolButton *>("editSavedNote").size(), 1);

        // The views are kept when the store reloads and when the layout changes, shown by the same
        // pointer. Rebuilding them would cut off a recording that is playing.
        LocalNoteViewState *bar = form.voiceNote(textOf(newer, "id"));
        finish(store_->refresh());
        QCOMPARE(form.voiceNote(textOf(newer, "id")), bar);
        // At a width of 380 the record button no longer fits beside the recordings as it does at
        // 600, and moves elsewhere.
        form.resize(380, 500);
        QVERIFY(!form.recordNewBeside());
        QCOMPARE(form.voiceNote(textOf(newer, "id")), bar);
    }

    void formShowsStoreErrorAlone()
    {
        QFile blocker(folder_->filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DeviceNotes broken(folder_->filePath("blocked"));
        // Ends normally although the folder cannot be opened; the store keeps the error, and the
        // form shows it once and hides the editor.
        finish(broken.refresh());
        TradeNoteForm form(broken, trade_);
        // Without this the editor would count as invisible in any case, and the last check would
        // prove nothing.
        form.show();
        QCOMPARE(visibleTexts(form).filter(QStringLiteral("Device files could not open")).size(), 1);
        QVERIFY(!form.editor()->isVisible());
    }

    void voiceTypingIsUnsupported()
    {
        // Tried twice, since a refused first attempt must not leave anything behind that changes
        // the answer to the second.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                finish(VoiceTyping::start());
                QFAIL("voice typing started");
            } catch (const PlatformException &refused) {
                QCOMPARE(refused.code(), QStringLiteral("unsupported"));
                QCOMPARE(refused.message(), kDictationHint);
            }
        }
    }
};

// Supplies main() with an application object for the widgets. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestTradeNotes)
#include "test_trade_notes.moc"
