/*
 * Stands in for the platform plugins in tests: storage is a map, dialogs and links give preset
 * answers, and recordings are generated tones. Tests set public fields to choose an outcome and
 * read the recorded calls afterwards. FakeGate can suspend some of these calls midway.
 * installFakePlatform registers one set of fakes and hands back plain pointers to them.
 */
#include "support/fake_plugins.h"

#include "platform/plugin_registry.h"

#include <QCoroSignal>
#include <QFile>
#include <QtEndian>

#include <cmath>

namespace ambrel::test {

void FakeGate::open()
{
    // Cleared before the signal, so a call that reaches pass() from then on is not held.
    closed_ = false;
    Q_EMIT opened();
}

QCoro::Task<> FakeGate::pass()
{
    if (!closed_) co_return;
    ++held_;
    // closed_ is not looked at again after the signal, so closing the gate anew does not hold a
    // call already released.
    co_await qCoro(this, &FakeGate::opened);
    --held_;
}

QCoro::Task<std::optional<QString>> FakeSecureStorage::read(QString key)
{
    co_await readGate.pass();
    if (refuseReads) throw PlatformError(QStringLiteral("The keychain is locked."));
    // Looked up after the gate, so a held read sees items changed while it waited. A missing key
    // gives none, unlike a stored empty string.
    const auto found = items.constFind(key);
    if (found == items.constEnd()) co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> FakeSecureStorage::write(QString key, QString value)
{
    co_await writeGate.pass();
    // A refused write throws before anything is stored or logged, so `writes` holds successful
    // writes only, repeats of a key included.
    if (refuseWrites) throw PlatformError(QStringLiteral("The keychain refused the item."));
    items.insert(key, value);
    writes.append(key);
    writtenValues.append(value);
    co_return;
}

QCoro::Task<> FakeSecureStorage::remove(QString key)
{
    if (refuseRemoves) throw PlatformError(QStringLiteral("The keychain refused the deletion."));
    items.remove(key);
    // Logged even when the key was not stored.
    removes.append(key);
    co_return;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::openFile(OpenFileRequest request)
{
    openRequests.append(request);
    co_return openAnswer;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveLocation(SaveFileRequest request)
{
    saveRequests.append(request);
    co_return saveAnswer;
}

QCoro::Task<bool> FakeUrlLauncher::launch(QUrl url)
{
    launched.append(url);
    co_return opens;
}

QCoro::Task<std::optional<QString>> FakeAppDirectories::applicationSupport()
{
    // A copy: GCC 12 moves a member named in co_return, which emptied the folder after the first call.
    const std::optional<QString> answer = folder;
    co_return answer;
}

namespace {

class FakeRecording : public AudioRecording {
public:
    explicit FakeRecording(FakeAudioRecorder &owner) : owner_(owner) {}

    // Reads through a local reference: the recording may be gone when the gate opens.
    QCoro::Task<bool> hasPermission() override
    {
        FakeAudioRecorder &owner = owner_;
        co_await owner.permissionGate.pass();
        co_return owner.permission;
    }

    QCoro::Task<bool> isEncoderSupported(AudioEncoder encoder) override
    {
        // aacSupported answers for every encoder other than Wav.
        co_return encoder == AudioEncoder::Wav || owner_.aacSupported;
    }

    QCoro::Task<> start(RecordingSettings settings, QString path) override
    {
        // Thrown before path_ is set, so stop() after a failed first start gives no file.
        if (owner_.failStart) throw PlatformError(QStringLiteral("No microphone is available."));
        owner_.started.append(settings);
        owner_.paths.append(path);
        path_ = path;
        co_return;
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        // Taking the path out makes a second stop() return none, though it still counts in
        // `stops`.
        const QString path = std::exchange(path_, QString());
        ++owner_.stops;
        if (path.isEmpty() || !owner_.capturesAudio) co_return std::nullopt;
        if (!writeToneWav(path, owner_.toneMs)) co_return std::nullopt;
        Q_EMIT durationChanged(owner_.toneMs);
        co_return path;
    }

private:
    FakeAudioRecorder &owner_;
    QString path_;
};

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

std::unique_ptr<AudioRecording> FakeAudioRecorder::createRecorder()
{
    return std::make_unique<FakeRecording>(*this);
}

bool writeToneWav(const QString &path, int durationMs)
{
    constexpr quint32 rate = 44100;
    // 1200 ms gives 44100 * 1200 / 1000 = 52920 samples, or 105840 bytes at two bytes each. The
    // product is 32-bit, which holds durations up to 97391 ms.
    const quint32 samples = rate * static_cast<quint32>(durationMs) / 1000;
    QByteArray data;
    data.reserve(static_cast<int>(samples * 2));
    for (quint32 i = 0; i < samples; ++i)
        appendLe16(data,
                   static_cast<quint16>(static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * i / rate))));

    QByteArray wav("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36. With 105840 data bytes it is 105876, in a file of 105884.
    appendLe32(wav, 36 + static_cast<quint32>(data.size()));
    wav.append("WAVEfmt ");
    appendLe32(wav, 16);
    appendLe16(wav, 1); // PCM
    appendLe16(wav, 1); // mono
    appendLe32(wav, rate);
    // Bytes per second, then bytes per sample frame and bits per sample; all three must agree with
    // mono 16-bit samples.
    appendLe32(wav, rate * 2);
    appendLe16(wav, 2);
    appendLe16(wav, 16);
    wav.append("data");
    appendLe32(wav, static_cast<quint32>(data.size()));
    wav.append(data);

    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

FakePlatform installFakePlatform()
{
    auto &registry = PluginRegistry::shared();
    registry.clear();
    FakePlatform platform;
    platform.supportFolder = std::make_unique<QTemporaryDir>();

    auto storage = std::make_unique<FakeSecureStorage>();
    auto dialogs = std::make_unique<FakeFileDialogs>();
    auto directories = std::make_unique<FakeAppDirectories>();
    auto recorder = std::make_unique<FakeAudioRecorder>();
    auto launcher = std::make_unique<FakeUrlLauncher>();
    // The folder is deleted with the returned FakePlatform, so keep that alive while the path is
    // in use.
    directories->folder = platform.supportFolder->path();

    // These pointers do not own the fakes, and must be taken before the moves below empty the
    // unique_ptrs.
    platform.storage = storage.get();
    platform.dialogs = dialogs.get();
    platform.directories = directories.get();
    platform.recorder = recorder.get();
    platform.launcher = launcher.get();

    registry.add(std::move(dialogs));
    registry.add(std::move(storage));
    registry.add(std::move(directories));
    registry.add(std::move(recorder));
    registry.add(std::move(launcher));
    return platform;
}

} // namespace ambrel::test
