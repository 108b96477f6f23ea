/*
 * Declares a recording object that turns Qt's signal-driven recorder into awaitable calls, and the
 * plugin that makes such objects.
 */
#pragma once

#include "platform/audio_recorder.h"

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

class QtAudioRecording : public ambrel::AudioRecording {
    Q_OBJECT
public:
    QtAudioRecording();
    ~QtAudioRecording() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<bool> isEncoderSupported(ambrel::AudioEncoder encoder) override;
    QCoro::Task<> start(ambrel::RecordingSettings settings, QString path) override;
    QCoro::Task<std::optional<QString>> stop() override;

Q_SIGNALS:
    // The recorder changed state or failed; what start and stop wait for.
    void settled();

private:
    // Suspends while the given state test, starting or stopping, stays true; throws when no signal
    // comes in time.
    QCoro::Task<> waitWhile(bool (QtAudioRecording::*pending)() const);
    bool starting() const;
    bool stopping() const;

    QMediaCaptureSession *session_;
    QAudioInput *input_ = nullptr;
    QMediaRecorder *recorder_;
    // Empty unless an error was reported since the last start.
    QString error_;
    // The requested path, kept from start until stop has finished waiting.
    QString path_;
};

class QtAudioRecorder : public ambrel::AudioRecorder {
public:
    std::unique_ptr<ambrel::AudioRecording> createRecorder() override;
};
