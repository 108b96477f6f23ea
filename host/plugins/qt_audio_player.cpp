/*
 * Plays local files through a QMediaPlayer joined to an audio output. Calls pass straight to the
 * player and return without waiting for it; progress, the end of the file and later errors come
 * back as signals.
 */
#include "qt_audio_player.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

QtAudioPlayback::QtAudioPlayback() : player_(new QMediaPlayer(this)), output_(new QAudioOutput(this))
{
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::positionChanged, this, &AudioPlayback::positionChanged);
    connect(player_, &QMediaPlayer::durationChanged, this, &AudioPlayback::durationChanged);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // Only reaching the end of the file counts as completed; a stop or a pause does not.
        if (status == QMediaPlayer::EndOfMedia) Q_EMIT completed();
    });
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { Q_EMIT failed(text); });
}

QtAudioPlayback::~QtAudioPlayback()
{
    player_->stop();
}

QCoro::Task<> QtAudioPlayback::play(QString path)
{
    // Checked first so that the caller gets an exception here instead of a later failed signal.
    if (!QFileInfo(path).isFile())
        throw ambrel::PlatformError(QStringLiteral("The recording file is missing."));
    // Stopping and going back to zero makes a repeated play of the same path start from the
    // beginning.
    player_->stop();
    player_->setSource(QUrl::fromLocalFile(path));
    player_->setPosition(0);
    player_->play();
    co_return;
}

QCoro::Task<> QtAudioPlayback::pause()
{
    player_->pause();
    co_return;
}

QCoro::Task<> QtAudioPlayback::resume()
{
    player_->play();
    co_return;
}

QCoro::Task<> QtAudioPlayback::seek(qint64 positionMs)
{
    player_->setPosition(positionMs);
    co_return;
}

QCoro::Task<> QtAudioPlayback::stop()
{
    player_->stop();
    co_return;
}

std::unique_ptr<ambrel::AudioPlayback> QtAudioPlayer::createPlayer()
{
    return std::make_unique<QtAudioPlayback>();
}
