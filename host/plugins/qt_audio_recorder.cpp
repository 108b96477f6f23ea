/*
 * Records the default microphone to a local file through Qt's capture session. Qt reports state
 * changes and errors by signal, so both are funnelled into settled, and start and stop suspend in
 * waitWhile until the recorder reaches the wanted state or error_ is set. The order is start, then
 * stop, which gives the path of the finished file.
 */
#include "qt_audio_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QCoroSignal>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace {

// AacLc gives AAC in an MPEG-4 container; other encoders fall to Wave for both container and
// codec.
QMediaFormat formatFor(ambrel::AudioEncoder encoder)
{
    QMediaFormat format(encoder == ambrel::AudioEncoder::AacLc ? QMediaFormat::MPEG4 : QMediaFormat::Wave);
    format.setAudioCodec(encoder == ambrel::AudioEncoder::AacLc ? QMediaFormat::AudioCodec::AAC
                                                                : QMediaFormat::AudioCodec::Wave);
    return format;
}

// How long one wait for a settled signal may last. A signal that does not end the wait starts a
// new 10 seconds.
constexpr std::chrono::seconds kSettleLimit{10};

} // namespace

QtAudioRecording::QtAudioRecording()
    : session_(new QMediaCaptureSession(this)), recorder_(new QMediaRecorder(this))
{
    session_->setRecorder(recorder_);
    connect(recorder_, &QMediaRecorder::durationChanged, this, &AudioRecording::durationChanged);
    connect(recorder_, &QMediaRecorder::recorderStateChanged, this, &QtAudioRecording::settled);
    connect(recorder_, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString &text) {
                // A non-empty error_ is the mark of failure, so an error without text gets a
                // stand-by message. It is set before settled wakes the waiting coroutine.
                error_ = text.isEmpty() ? QStringLiteral("The recording failed.") : text;
                Q_EMIT failed(error_);
                Q_EMIT settled();
            });
}

QtAudioRecording::~QtAudioRecording()
{
    recorder_->stop();
}

// Desktop Linux has no microphone permission of its own; a device is what's needed.
QCoro::Task<bool> QtAudioRecording::hasPermission()
{
    co_return true;
}

QCoro::Task<bool> QtAudioRecording::isEncoderSupported(ambrel::AudioEncoder encoder)
{
    const QMediaFormat format = formatFor(encoder);
    // Names the container alone, so that Qt lists the codecs it can encode into it.
    QMediaFormat container(format.fileFormat());
    co_return container.supportedAudioCodecs(QMediaFormat::Encode).contains(format.audioCodec());
}

bool QtAudioRecording::starting() const
{
    return error_.isEmpty() && recorder_->recorderState() != QMediaRecorder::RecordingState;
}

bool QtAudioRecording::stopping() const
{
    return error_.isEmpty() && recorder_->recorderState() != QMediaRecorder::StoppedState;
}

// Tests the state before waiting, since the recorder may already have reached it and no further
// signal would come. It tests again after each signal, because settled says that something
// changed, not what.
QCoro::Task<> QtAudioRecording::waitWhile(bool (QtAudioRecording::*pending)() const)
{
    while ((this->*pending)()) {
        const auto signalled = co_await qCoro(this, &QtAudioRecording::settled, kSettleLimit);
        if (!signalled) throw ambrel::PlatformError(QStringLiteral("The recorder did not respond."));
    }
}

QCoro::Task<> QtAudioRecording::start(ambrel::RecordingSettings settings, QString path)
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw ambrel::PlatformError(QStringLiteral("No microphone is available."));
    // The input is made at the first start and reused by later ones.
    if (!input_) {
        input_ = new QAudioInput(device, this);
        session_->setAudioInput(input_);
    }
    // Qt exposes no gain, echo or noise controls: the input is recorded as the system delivers it.
    recorder_->setMediaFormat(formatFor(settings.encoder));
    recorder_->setAudioBitRate(settings.bitRate);
    recorder_->setAudioSampleRate(settings.sampleRate);
    recorder_->setAudioChannelCount(settings.channels);
    recorder_->setQuality(QMediaRecorder::HighQuality);
    recorder_->setOutputLocation(QUrl::fromLocalFile(path));
    // Cleared before record: an old error would make starting() false at once and fail the new
    // recording, while an error raised inside record must be kept.
    error_.clear();
    path_ = path;
    recorder_->record();
    co_await waitWhile(&QtAudioRecording::starting);
    if (!error_.isEmpty()) throw ambrel::PlatformError(error_);
}

QCoro::Task<std::optional<QString>> QtAudioRecording::stop()
{
    // Nothing was started. A recorder that stopped by itself still has path_ set, so its file is
    // looked for below.
    if (recorder_->recorderState() == QMediaRecorder::StoppedState && path_.isEmpty()) co_return std::nullopt;
    recorder_->stop();
    co_await waitWhile(&QtAudioRecording::stopping);
    // Qt may write to a somewhat different location than requested, so the actual one is preferred
    // to the requested path.
    const QString location =
        recorder_->actualLocation().isLocalFile() ? recorder_->actualLocation().toLocalFile() : path_;
    path_.clear();
    const QFileInfo file(location);
    // A missing or empty file means that there is no recording to hand on.
    if (!file.isFile() || file.size() == 0) co_return std::nullopt;
    co_return location;
}

std::unique_ptr<ambrel::AudioRecording> QtAudioRecorder::createRecorder()
{
    return std::make_unique<QtAudioRecording>();
}
