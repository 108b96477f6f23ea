/*
 * Shows one device note in one of three layouts, fixed at construction, and drives the playback of
 * its recording. The playback members (playing, started, busy, position, drag value, error) are
 * the shared state: button presses, slider moves and player signals change them and then call
 * refreshView, which redraws the current layout from them and emits changed. The player is made at
 * the first press of a play button and outlives calls to update. The coroutines togglePlayback and
 * seek suspend while the player works, so they check that the widget still exists before touching
 * it again.
 */
#include "journal/note_view.h"

#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "core/note_fields.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "platform/audio_player.h"
#include "platform/plugin_registry.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ambrel {
namespace {

const QString kPlayFailed = QStringLiteral("This recording could not play on this device.");
const QString kSeekFailed = QStringLiteral("This recording could not seek.");
const QString kImageFailed = QStringLiteral("This device image could not load.");
constexpr int kImageHeight = 260;

// The note's "seconds" as a whole number; 0 when absent, not whole or below zero.
qint64 wholeSeconds(const boost::json::object &note)
{
    bool ok = false;
    // The number is parsed from text, so "75" gives 75 while "7.5" and "-3" both end as 0.
    const qint64 seconds = recordText(note, "seconds").value_or(QString()).toLongLong(&ok);
    return ok && seconds > 0 ? seconds : 0;
}

bool isKind(const boost::json::object &note, QStringView kind)
{
    // A note without a "kind" matches no kind, since an empty optional is unequal to any text.
    return noteString(note, "kind") == kind;
}

QIcon playIcon(bool playing)
{
    return materialIcon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"));
}

QString playTooltip(bool playing)
{
    return playing ? QStringLiteral("Pause voice note") : QStringLiteral("Play voice note");
}

// The rounded fill behind the playback bar.
class PillFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = AppPalette::of(this);
        painter.setPen(QPen(palette.line(), 1));
        painter.setBrush(palette.fill());
        // The half-pixel inset puts the one-pixel border on pixel centres, so it stays sharp and
        // inside the widget. With a height of 40 the area is 39 high and the corner radius 19.5,
        // which makes both ends half circles.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    }
};

} // namespace

QString voiceDuration(const boost::json::object &note)
{
    return minutesSeconds(wholeSeconds(note));
}

QString burgundyTradeTime(const boost::json::value &value)
{
    const std::optional<UtcTime> time = parseIsoDateTime(plainText(value));
    if (!time) return QStringLiteral("Time unavailable");
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch());
    // The time is built in UTC so that the hours printed below match the " UTC" suffix whatever
    // the device's time zone is.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(millis.count(), Qt::UTC);
    // The fixed English locale keeps the month names the same on devices set to other languages.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(utc, QStringLiteral("dd MMM · HH:mm")) +
           QStringLiteral(" UTC");
}

// The form is read from view_, not from the moved-from argument; this relies on view_ being
// declared before form_ in the class.
LocalNoteViewState::LocalNoteViewState(LocalNoteView view, QWidget *parent)
    : QWidget(parent), view_(std::move(view)), form_(view_.timeline  ? Form::bar
                                                     : view_.compact ? Form::pill
                                                                     : Form::full)
{
    setObjectName(QStringLiteral("localNoteView"));
    switch (form_) {
    case Form::pill:
        buildPill();
        break;
    case Form::full:
        buildFull();
        break;
    case Form::bar:
        buildBar();
        break;
    }
    refreshView();
}

// Defined here because the header only forward-declares AudioPlayback, and the unique_ptr needs
// the full type to delete the player.
LocalNoteViewState::~LocalNoteViewState() = default;

// Takes over the store and the note but ignores the new view's compact and timeline flags: the
// widgets were built for one form. Playback state is left alone, so a running recording goes on.
void LocalNoteViewState::update(LocalNoteView view)
{
    view_.notes = view.notes;
    view_.note = std::move(view.note);
    refreshView();
}

qint64 LocalNoteViewState::durationMs() const
{
    // A reported duration of zero or less counts as unknown, and the note's own length is used
    // instead: "seconds" of 75 gives 75000.
    if (duration_ && *duration_ > 0) return *duration_;
    return wholeSeconds(view_.note) * 1000;
}

void LocalNoteViewState::buildPill()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pill has no error line, so errorText_ stays null in this form and refreshView puts a
    // failure in the tooltip instead.
    pill_ = new QToolButton(this);
    pill_->setObjectName(QStringLiteral("voicePill"));
    pill_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setTextStyle(pill_, TextRole::bodySmall);
    layout->addWidget(pill_);
    layout->addStretch();
    connect(pill_, &QToolButton::clicked, this, [this] { startDetached(togglePlayback()); });
}

void LocalNoteViewState::buildFull()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("noteImage"));
    column->addWidget(image_);
    voiceButton_ = new QPushButton(this);
    voiceButton_->setObjectName(QStringLiteral("noteVoiceButton"));
    setButtonVariant(voiceButton_, ButtonVariant::outlined);
    column->addWidget(voiceButton_, 0, Qt::AlignLeft);
    text_ = new StyledText(QString(), TextRole::bodyMedium, this);
    text_->setObjectName(QStringLiteral("noteBody"));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text_);
    savedLine_ = new StyledText(QString(), TextRole::bodySmall, this);
    savedLine_->setObjectName(QStringLiteral("noteSavedLine"));
    setTone(savedLine_, PaletteRole::muted);
    column->addWidget(savedLine_);
    errorText_ = new StyledText(QString(), TextRole::bodySmall, this);
    errorText_->setObjectName(QStringLiteral("noteError"));
    setTone(errorText_, PaletteRole::negative);
    column->addWidget(errorText_);
    connect(voiceButton_, &QPushButton::clicked, this, [this] { startDetached(togglePlayback()); });
}

void LocalNoteViewState::buildBar()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *bar = new PillFrame(this);
    bar->setObjectName(QStringLiteral("playbackBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 14, 4);
    row->setSpacing(8);
    playButton_ = new QToolButton(bar);
    playButton_->setObjectName(QStringLiteral("playbackButton"));
    row->addWidget(playButton_);
    timeText_ = new QLabel(bar);
    timeText_->setObjectName(QStringLiteral("playbackTime"));
    setTextStyle(timeText_, TextRole::bodySmall);
    setTone(timeText_, PaletteRole::secondaryInk);
    row->addWidget(timeText_);
    slider_ = new QSlider(Qt::Horizontal, bar);
    slider_->setObjectName(QStringLiteral("playbackSlider"));
    slider_->setAccessibleName(QStringLiteral("Playback position"));
    row->addWidget(slider_, 1);
    column->addWidget(bar);
    errorText_ = new StyledText(QString(), TextRole::bodySmall, this);
    errorText_->setObjectName(QStringLiteral("noteError"));
    setTone(errorText_, PaletteRole::negative);
    column->addWidget(errorText_);

    connect(playButton_, &QToolButton::clicked, this, [this] { startDetached(togglePlayback()); });
    // While the handle is dragged, the value is kept apart from position_, so position reports
    // from the player cannot pull the shown time away from the user's hand.
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) {
        dragValue_ = value;
        refreshView();
    });
    // Playback moves once, at release, and not for every step of the drag.
    connect(slider_, &QSlider::sliderReleased, this, [this] { startDetached(seek(slider_->value())); });
}

void LocalNoteViewState::refreshView()
{
    switch (form_) {
    case Form::pill:
        pill_->setIcon(playIcon(playing_));
        pill_->setText(QStringLiteral("Voice note · ") + voiceDuration(view_.note));
        pill_->setToolTip(error_ ? *error_ : playTooltip(playing_));
        break;
    case Form::full:
        refreshFull();
        break;
    case Form::bar:
        refreshBar();
        break;
    }
    // Built by the full note and the bar alone, hence the null check.
    if (errorText_) {
        errorText_->setText(error_.value_or(QString()));
        errorText_->setVisible(error_.has_value());
    }
    // Sent after the widgets are up to date, so a listener that reads this object sees the state
    // now on screen.
    Q_EMIT changed();
}

void LocalNoteViewState::refreshFull()
{
    const std::optional<QString> file = noteString(view_.note, "file");
    const bool image = isKind(view_.note, u"image") && file;
    image_->setVisible(image);
    // The picture is read and scaled again only when the file name changes; other refreshes, such
    // as a change of the play state, reuse the pixmap. The name is noted before loading, so a
    // failed load is not repeated on each refresh.
    if (image && shownImage_ != *file) {
        shownImage_ = *file;
        QPixmap picture;
        try {
            // With no store the picture stays null and ends in the same failure text as a file
            // that cannot be read or a path lookup that throws.
            if (view_.notes) picture.load(view_.notes->file(*file));
        } catch (...) {
            picture = QPixmap();
        }
        if (picture.isNull()) {
            image_->setPixmap(QPixmap());
            image_->setText(kImageFailed);
        } else {
            // The width follows the aspect ratio: a picture of 1040 by 520 is shown as 520 by 260.
            image_->setPixmap(picture.scaledToHeight(kImageHeight, Qt::SmoothTransformation));
        }
    }
    const bool voice = isKind(view_.note, u"audio") && file;
    voiceButton_->setVisible(voice);
    voiceButton_->setIcon(playIcon(playing_));
    // Here the raw text of "seconds" is shown, not "m:ss": 75 reads "Voice note · 75s", and a note
    // without the field reads "0s".
    voiceButton_->setText(QStringLiteral("Voice note · ") + recordText(view_.note, "seconds").value_or("0") +
                          u's');
    const QString body = recordText(view_.note, "text").value_or(QString());
    text_->setText(body);
    // An empty body is hidden so that it leaves no gap in the column.
    text_->setVisible(!body.isEmpty());
    savedLine_->setText((isSavedNote(view_.note) ? QStringLiteral("Saved on this device")
                                                 : QStringLiteral("Recovered local draft")) +
                        QStringLiteral(" · ") + burgundyTradeTime(valueOrNull(view_.note, "created")));
}

void LocalNoteViewState::refreshBar()
{
    playButton_->setIcon(playIcon(playing_));
    playButton_->setToolTip(playTooltip(playing_));
    playButton_->setAccessibleName(playTooltip(playing_));
    // Blocks a second press while the player is still answering the first; togglePlayback checks
    // busy_ as well for other callers.
    playButton_->setEnabled(!busy_);
    const qint64 duration = durationMs();
    // The dragged value wins over the player's position until seek clears it.
    const qint64 shownMs = dragValue_ ? *dragValue_ : position_;
    timeText_->setText(minutesSeconds(shownMs / 1000) + QStringLiteral(" / ") +
                       minutesSeconds(duration / 1000));
    // Without the blocker, changing the range or value during a drag could emit sliderMoved and
    // lead back into this method.
    const QSignalBlocker blocker(slider_);
    // At least 1, so that the slider has a usable range while the duration is still unknown. The
    // slider counts in milliseconds.
    const int maximum = static_cast<int>(std::max<qint64>(duration, 1));
    slider_->setRange(0, maximum);
    // A handle the user is holding is left where it is.
    if (!slider_->isSliderDown())
        slider_->setValue(static_cast<int>(std::clamp<qint64>(shownMs, 0, maximum)));
    // Before playback starts, and after it completes or fails, there is nothing to seek in, so the
    // slider is disabled.
    slider_->setEnabled(started_ && duration > 0);
    slider_->setAccessibleDescription(minutesSeconds(slider_->value() / 1000));
}

void LocalNoteViewState::ensurePlayer()
{
    // Made on demand, so a list of notes that are never played creates no players.
    if (player_) return;
    player_ = PluginRegistry::shared().get<AudioPlayer>().createPlayer();
    connect(player_.get(), &AudioPlayback::completed, this, &LocalNoteViewState::onCompleted);
    connect(player_.get(), &AudioPlayback::failed, this, &LocalNoteViewState::onFailed);
    // The pill and the full note show no position, so they skip these two signals and durationMs
    // keeps using the note's "seconds".
    if (form_ != Form::bar) return;
    connect(player_.get(), &AudioPlayback::positionChanged, this, [this](qint64 position) {
        position_ = position;
        refreshView();
    });
    connect(player_.get(), &AudioPlayback::durationChanged, this, [this](qint64 duration) {
        duration_ = duration;
        refreshView();
    });
}

QString LocalNoteViewState::mediaPath() const
{
    const std::optional<QString> file = noteString(view_.note, "file");
    // The exception is caught in togglePlayback, which shows the same message as for a player that
    // fails.
    if (!view_.notes || !file) throw PlatformError(kPlayFailed);
    return view_.notes->file(*file);
}

QCoro::Task<> LocalNoteViewState::togglePlayback()
{
    // A press during a pending call is dropped, not queued.
    if (busy_) co_return;
    busy_ = true;
    refreshView();
    // The parent may delete this widget while the coroutine waits; the pointer then becomes null.
    const QPointer<LocalNoteViewState> self(this);
    bool succeeded = false;
    try {
        ensurePlayer();
        // The order of the tests matters. A playing note pauses; a paused bar resumes where it
        // stopped; everything else plays the file from the start, including a paused pill or full
        // note.
        if (playing_)
            co_await player_->pause();
        else if (form_ == Form::bar && started_)
            co_await player_->resume();
        else
            co_await player_->play(mediaPath());
        succeeded = true;
    } catch (...) {
    }
    // Must come before any member is used, also on the failure path.
    if (!self) co_return;
    if (succeeded) {
        // Pausing turns playing_ off, resuming or playing turns it on. started_ stays true through
        // a pause, which is what lets the bar resume.
        playing_ = !playing_;
        started_ = true;
        error_.reset();
    } else {
        error_ = kPlayFailed;
    }
    busy_ = false;
    refreshView();
}

QCoro::Task<> LocalNoteViewState::seek(double valueMs)
{
    const qint64 target = std::llround(valueMs);
    const QPointer<LocalNoteViewState> self(this);
    bool succeeded = false;
    try {
        // With no player yet this counts as a success, and just the shown position changes.
        if (player_) co_await player_->seek(target);
        succeeded = true;
    } catch (...) {
    }
    if (!self) co_return;
    // Cleared after the wait, so the bar holds the dragged time until the player has answered.
    // After a failure position_ is unchanged and the handle goes back to it.
    dragValue_.reset();
    if (succeeded)
        position_ = target;
    else
        error_ = kSeekFailed;
    refreshView();
}

void LocalNoteViewState::onCompleted()
{
    // Clearing started_ as well sends the next press to play, from the beginning, instead of to
    // resume.
    playing_ = false;
    started_ = false;
    position_ = 0;
    refreshView();
}

// A recording that fails after it started plays no more; the next press starts it afresh.
void LocalNoteViewState::onFailed()
{
    playing_ = false;
    started_ = false;
    error_ = kPlayFailed;
    refreshView();
}

} // namespace ambrel
