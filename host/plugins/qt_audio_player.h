/*
 * Declares a playback object that wraps one Qt media player, and the plugin that makes a new one
 * per request.
 */
#pragma once

#include "platform/audio_player.h"

class QAudioOutput;
class QMediaPlayer;

class QtAudioPlayback : public ambrel::AudioPlayback {
    Q_OBJECT
public:
    QtAudioPlayback();
    ~QtAudioPlayback() override;

    QCoro::Task<> play(QString path) override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    QCoro::Task<> seek(qint64 positionMs) override;
    QCoro::Task<> stop() override;

private:
    /* Both objects are children of the playback and are deleted with it. */
    QMediaPlayer *player_;
    QAudioOutput *output_;
};

class QtAudioPlayer : public ambrel::AudioPlayer {
public:
    std::unique_ptr<ambrel::AudioPlayback> createPlayer() override;
};
