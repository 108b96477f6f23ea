#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace ambrel {

// One player of local audio files; released by deleting it.
class AudioPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Plays the file from its start.
    virtual QCoro::Task<> play(QString path) = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> resume() = 0;
    virtual QCoro::Task<> seek(qint64 positionMs) = 0;
    virtual QCoro::Task<> stop() = 0;

Q_SIGNALS:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void completed();
    void failed(QString message);
};

class AudioPlayer : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/audio_player";
    QString channel() const override { return kChannel; }

    virtual std::unique_ptr<AudioPlayback> createPlayer() = 0;
};

} // namespace ambrel
