#pragma once

#include "platform/app_directories.h"
#include "platform/audio_recorder.h"
#include "platform/file_dialogs.h"
#include "platform/secure_storage.h"
#include "platform/url_launcher.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

namespace ambrel::test {

// Holds calls while closed, so a test can act while one is in flight. Open at first.
class FakeGate : public QObject {
    Q_OBJECT
public:
    void close() { closed_ = true; }
    // Lets every held call go on (from the event loop) and holds no more.
    void open();
    // Calls held right now.
    int held() const { return held_; }
    // Completes at once while open, else when the gate opens.
    QCoro::Task<> pass();

Q_SIGNALS:
    void opened();

private:
    bool closed_ = false;
    int held_ = 0;
};

// In-memory secure storage that can be told to refuse.
class FakeSecureStorage : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QMap<QString, QString> items;
    bool refuseReads = false;
    bool refuseWrites = false;
    bool refuseRemoves = false;
    // Keys in the order they were written.
    QStringList writes;
    // The values of `writes`, in the same order.
    QStringList writtenValues;
    // Keys in the order they were removed.
    QStringList removes;
    // Reads and writes wait here before they look at the refusal flags.
    FakeGate readGate;
    FakeGate writeGate;
};

// Answers every dialog with the path it was given (none = cancelled).
class FakeFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> openFile(OpenFileRequest request) override;
    QCoro::Task<std::optional<QString>> saveLocation(SaveFileRequest request) override;

    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    QList<OpenFileRequest> openRequests;
    QList<SaveFileRequest> saveRequests;
};

// Records the links it is asked to open; can report that nothing opened.
class FakeUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override;

    QList<QUrl> launched;
    bool opens = true;
};

class FakeAppDirectories : public AppDirectories {
public:
    QCoro::Task<std::optional<QString>> applicationSupport() override;

    // None when the platform should report no folder.
    std::optional<QString> folder;
};

// A recorder without a microphone: stop() writes a generated WAV tone to the file it was started with.
class FakeAudioRecorder : public AudioRecorder {
public:
    std::unique_ptr<AudioRecording> createRecorder() override;

    bool permission = true;
    bool aacSupported = false;
    bool failStart = false;
    // When false, stop() gives no file, as if nothing was captured.
    bool capturesAudio = true;
    int toneMs = 1200;
    QList<RecordingSettings> started;
    // The paths recordings were started with, in order.
    QStringList paths;
    int stops = 0;
    // The permission answer waits here.
    FakeGate permissionGate;
};

// Writes `durationMs` of a 440 Hz mono 16-bit 44.1 kHz tone as a WAV file.
bool writeToneWav(const QString &path, int durationMs);

// The fakes registered in the shared registry, plus the folder the directories fake hands out.
struct FakePlatform {
    FakeSecureStorage *storage = nullptr;
    FakeFileDialogs *dialogs = nullptr;
    FakeUrlLauncher *launcher = nullptr;
    FakeAppDirectories *directories = nullptr;
    FakeAudioRecorder *recorder = nullptr;
    std::unique_ptr<QTemporaryDir> supportFolder;
};

// Clears the shared registry and fills it with fakes. Tests that play audio add the host's Qt player.
FakePlatform installFakePlatform();

} // namespace ambrel::test
