#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace ambrel {

class AudioPlayback;
class DeviceNotes;
class StyledText;

// "m:ss" of the note's "seconds" (a whole number; 0 when absent or not whole): 75 gives "1:15".
QString voiceDuration(const boost::json::object &note);
// The value read as an ISO-8601 time (no zone: local time), in UTC as "dd MMM · HH:mm UTC";
// "Time unavailable" when it is no time.
QString burgundyTradeTime(const boost::json::value &value);

// What a parent builds to show one device note: the store (for the media file's
// path), the note, and the form. `timeline` (the playback bar) wins over
// `compact` (the pill); neither is the full note.
struct LocalNoteView {
    DeviceNotes *notes = nullptr;
    boost::json::object note{};
    bool compact = false;
    bool timeline = false;
};

// One device note on screen and the player of its recording (a widget). Parents
// keep one per note id and hand it the note again on every rebuild (`update`),
// so a recording keeps playing while its note stays in the list.
class LocalNoteViewState : public QWidget {
    Q_OBJECT
public:
    explicit LocalNoteViewState(LocalNoteView view, QWidget *parent = nullptr);
    ~LocalNoteViewState() override;

    // The parent's rebuild: the note's texts change in place; the player stays.
    void update(LocalNoteView view);
    const boost::json::object &note() const { return view_.note; }

    // Play, pause or resume (the bar resumes after a pause; the pill and the full note restart).
    QCoro::Task<> togglePlayback();
    // Moves playback to the slider value, rounded to a whole millisecond.
    QCoro::Task<> seek(double valueMs);

    bool playing() const { return playing_; }
    bool started() const { return started_; }
    bool busy() const { return busy_; }
    qint64 position() const { return position_; }
    // The player's duration once reported, else the note's "seconds".
    qint64 durationMs() const;
    const std::optional<QString> &error() const { return error_; }
    AudioPlayback *player() const { return player_.get(); }

Q_SIGNALS:
    void changed();

private:
    enum class Form { pill, full, bar };

    void buildPill();
    void buildFull();
    void buildBar();
    void refreshView();
    void refreshFull();
    void refreshBar();
    void ensurePlayer();
    QString mediaPath() const;
    void onCompleted();
    void onFailed();

    LocalNoteView view_;
    Form form_;
    std::unique_ptr<AudioPlayback> player_;
    bool playing_ = false;
    bool started_ = false;
    bool busy_ = false;
    qint64 position_ = 0;
    std::optional<qint64> duration_;
    std::optional<int> dragValue_;
    std::optional<QString> error_;

    QToolButton *pill_ = nullptr;
    QLabel *image_ = nullptr;
    QString shownImage_;
    QPushButton *voiceButton_ = nullptr;
    StyledText *text_ = nullptr;
    StyledText *savedLine_ = nullptr;
    QToolButton *playButton_ = nullptr;
    QLabel *timeText_ = nullptr;
    QSlider *slider_ = nullptr;
    StyledText *errorText_ = nullptr;
};

} // namespace ambrel
