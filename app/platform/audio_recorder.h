#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace ambrel {

enum class AudioEncoder { AacLc, Wav };

struct RecordingSettings {
    AudioEncoder encoder = AudioEncoder::AacLc;
    int bitRate = 128000;
    int sampleRate = 44100;
    int channels = 2;
    bool autoGain = false;
    bool echoCancellation = false;
    bool noiseSuppression = false;
    bool pauseOnInterruption = true;
};

// One microphone recorder; released by deleting it.
class AudioRecording : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the microphone may be used, asking the user where the platform asks.
    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<bool> isEncoderSupported(AudioEncoder encoder) = 0;
    // Starts recording into the file; throws PlatformError when it cannot.
    virtual QCoro::Task<> start(RecordingSettings settings, QString path) = 0;
    // Stops and gives the finished file's path, or none when nothing was recorded.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;

Q_SIGNALS:
    void durationChanged(qint64 durationMs);
    void failed(QString message);
};

class AudioRecorder : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/audio_recorder";
    QString channel() const override { return kChannel; }

    virtual std::unique_ptr<AudioRecording> createRecorder() = 0;
};

} // namespace ambrel
