/*
 * Builds the workspace's compact controls: rows of segments, a drop-down list and a two-way mode
 * switch, none of which decides its own selection. A click goes from a Segment or the combo box to
 * the caller's callback and leaves the mark as it was. The mark moves when the caller sets a
 * value, index or options, or, in the mode switch, when the journal data reports a change. An
 * event filter on the surrounding window refits the drop-down list when that window is resized.
 */
#include "ui/workspace_controls.h"

#include "ui/focus_ring.h"

#include "core/journal_data.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace ambrel {
namespace {

// The theme's on-primary colour, read from the scheme once per brightness.
QColor onPrimary(const AppPalette &palette)
{
    // Both themes are built on the first call, whichever brightness is asked for; later calls only
    // pick one, so painting never rebuilds a theme.
    static const QColor dark = buildJournalTheme(Brightness::dark).scheme.onPrimary;
    static const QColor light = buildJournalTheme(Brightness::light).scheme.onPrimary;
    return palette.dark() ? dark : light;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The half-pixel inset puts the middle of the 1-pixel pen on pixel centres: a box 100 wide is
// stroked from 0.5 to 99.5, so the line stays inside the widget and does not blur over two pixels.
void paintBox(QWidget *box, int radius)
{
    QPainter painter(box);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppPalette::of(box).line(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(box->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Inside the 1-pixel border, 2 pixels of space.
constexpr int kBoxInset = 3;

// Chooses padding, font, corner radius and colours. A pill's text also changes weight with its
// mark; a mode segment's does not.
enum class SegmentKind { pill, mode };

// One tap target of a pill row or the mode switch. It is checkable so that
// assistive technologies read the marked one as selected, but a tap never
// marks it: the owner does, from its caller's state.
class Segment : public QAbstractButton {
public:
    // A positive `height` is used as it is; 0 takes the height from the font. applyFont reads the
    // kind and the checked state, so both must be set before it runs.
    Segment(const QString &text, SegmentKind kind, int height, QWidget *parent)
        : QAbstractButton(parent), kind_(kind), height_(height)
    {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        applyFont();
    }

    // setChecked comes before applyFont, which reads the new state to choose the weight. A heavier
    // weight can widen the text, so updateGeometry makes the row ask for the size again.
    // setChecked emits toggled but not clicked, so marking never reaches the caller's callback.
    void mark(bool marked)
    {
        if (marked == isChecked()) return;
        setChecked(marked);
        applyFont();
        updateGeometry();
        update();
    }

    // A pill whose text is 40 pixels wide asks for 40 + 2 * 10 = 60; a mode segment with the same
    // text width asks for 68.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int padding = kind_ == SegmentKind::pill ? 10 : 14;
        const int height = height_ > 0 ? height_ : metrics.height() + 10;
        return {metrics.horizontalAdvance(text()) + 2 * padding, height};
    }

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QAbstractButton calls this on a click to flip a checkable button. Doing nothing keeps the
    // mark, while clicked is still emitted.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent *) override
    {
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background;
        QColor ink;
        int radius = 4;
        if (kind_ == SegmentKind::pill) {
            if (isChecked()) background = withAlpha(palette.accent(), palette.dark() ? 0.30 : 0.12);
            ink = isChecked() ? palette.ink() : palette.muted();
        } else {
            radius = 5;
            if (isChecked()) background = palette.accent();
            ink = isChecked() ? onPrimary(palette) : palette.secondaryInk();
        }
        // An unmarked segment leaves `background` invalid, so nothing is filled and only its text
        // is drawn.
        if (background.isValid()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(background);
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        painter.setFont(font());
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width() - 4));
        // A marked mode segment is filled with the accent colour, so the ring is given the text's
        // ink there; every other state passes an invalid colour.
        const bool onAccent = kind_ == SegmentKind::mode && isChecked();
        paintFocusRing(painter, *this, QRectF(rect()), radius, onAccent ? ink : QColor());
    }

private:
    void applyFont()
    {
        const double scale = textScaleFactor();
        if (kind_ == SegmentKind::pill) {
            setFont(appFont(11 * scale, isChecked() ? 600 : 400));
        } else {
            setFont(appFont(12 * scale, 500));
        }
    }

    SegmentKind kind_;
    int height_;
};

// The layout installs itself on `box`, so callers only add segments. Without spacing the segments
// touch, and the margins keep them off the border that paintBox draws.
QHBoxLayout *segmentRow(QWidget *box)
{
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(kBoxInset, kBoxInset, kBoxInset, kBoxInset);
    row->setSpacing(0);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return row;
}

} // namespace

// ---- WindowWidthWatch

WindowWidthWatch::WindowWidthWatch(QWidget *widget, std::function<void()> onChange)
    : QObject(widget), widget_(widget), onChange_(std::move(onChange))
{
    // The widget owns this object as its QObject parent. `onChange` is not called during
    // construction, so an owner that is still being built makes its first fit itself.
    widget->installEventFilter(this);
    watchWindow();
}

std::optional<int> WindowWidthWatch::windowWidth() const
{
    // A widget that is its own window would be limited by its own width, so callers get no width
    // to fit to.
    if (widget_->isWindow()) return std::nullopt;
    return widget_->window()->width();
}

void WindowWidthWatch::watchWindow()
{
    QWidget *window = widget_->window();
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window != widget_) window->installEventFilter(this);
}

bool WindowWidthWatch::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes of the widget itself are ignored, also while it is its own window: PdfSelect sets
    // its width in the callback, which would otherwise trigger it again.
    if (watched == widget_) {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
            watchWindow();
            onChange_();
        }
    } else if (watched == window_ && event->type() == QEvent::Resize) {
        // Height-only resizes arrive here too, so the callback must tolerate an unchanged width.
        onChange_();
    }
    // The filter only observes; returning true would keep the event from its receiver.
    return false;
}

// ---- PdfPills

PdfPills::PdfPills(QStringList labels, int selected, std::function<void(int)> onSelected, QWidget *parent)
    : QWidget(parent), selected_(selected), onSelected_(std::move(onSelected))
{
    QHBoxLayout *row = segmentRow(this);
    for (int index = 0; index < labels.size(); ++index) {
        auto *pill = new Segment(labels[index], SegmentKind::pill, 0, this);
        row->addWidget(pill);
        pills_.push_back(pill);
        connect(pill, &QAbstractButton::clicked, this, [this, index] {
            // The handler may delete this control, and onSelected_ with it. The local copy keeps
            // the running function alive until it returns.
            const auto callback = onSelected_;
            if (callback) callback(index);
        });
    }
    setSelected(selected);
}

void PdfPills::setSelected(int index)
{
    selected_ = index;
    // Every pill is visited, so the old mark goes in the same pass as the new one comes. The cast
    // holds because the constructor puts only Segments into pills_.
    for (std::size_t i = 0; i < pills_.size(); ++i) {
        static_cast<Segment *>(pills_[i])->mark(static_cast<int>(i) == index);
    }
}

void PdfPills::paintEvent(QPaintEvent *)
{
    paintBox(this, 6);
}

// ---- PdfSelect

PdfSelect::PdfSelect(QString label, QString value, int width, SelectOptions options,
                     std::function<void(QString)> onChanged, QWidget *parent)
    : QComboBox(parent), value_(std::move(value)), width_(width), onChanged_(std::move(onChanged))
{
    setAccessibleName(label);
    setFont(appFont(12 * textScaleFactor()));
    view()->setTextElideMode(Qt::ElideRight);
    // The dense form of the theme's input field. Its list drops below the field (rather than over
    // it, with scroll arrows), as tall as its options up to ten, then it scrolls.
    setStyleSheet(QStringLiteral("QComboBox { padding: 6px 10px; combobox-popup: 0; } "
                                 "QComboBox:focus { padding: 5px 9px; }"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Must exist before the first fitWidth, which asks it for the window's width.
    watch_ = new WindowWidthWatch(this, [this] { fitWidth(); });
    setOptions(std::move(options));
    fitWidth();
    // `activated` is emitted for a user's choice, also of the entry already shown, but not for
    // setCurrentIndex, so showValue cannot come back as a choice.
    connect(this, &QComboBox::activated, this, &PdfSelect::choose);
}

void PdfSelect::setOptions(SelectOptions options)
{
    // Equal options keep the existing rows; the count check still refills a box whose rows no
    // longer match the list in number.
    if (options != options_ || count() != static_cast<int>(options.size())) {
        options_ = std::move(options);
        // Clearing and refilling moves the current index several times; listeners must not see
        // those steps as changes.
        const QSignalBlocker blocker(this);
        clear();
        for (const auto &[key, label] : options_)
            addItem(label, key);
    }
    showValue();
}

// Does not call onChanged_, so a caller may set the value from inside its own callback without a
// loop.
void PdfSelect::setValue(QString value)
{
    value_ = std::move(value);
    showValue();
}

// With keys a and b and the value z this gives a, while value_ stays z; if later options include
// z, it is shown without being set again.
QString PdfSelect::shownKey() const
{
    for (const auto &option : options_) {
        if (option.first == value_) return value_;
    }
    return options_.empty() ? QString() : options_.front().first;
}

void PdfSelect::showValue()
{
    const QString key = shownKey();
    // Stays -1 without options, which leaves the combo box with no current entry. Among duplicate
    // keys the first one is shown.
    int index = -1;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].first == key) {
            index = static_cast<int>(i);
            break;
        }
    }
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
}

void PdfSelect::fitWidth()
{
    const std::optional<int> window = watch_->windowWidth();
    // A preferred width of 320 in a window 400 wide becomes min(320, 300) = 300. In a window
    // narrower than 100 the difference is negative and is raised to 0.
    setFixedWidth(qMax(0, window ? qMin(width_, *window - 100) : width_));
}

// The combo box has already moved to the picked row when this runs, so showValue moves it back
// before the caller hears of the choice.
void PdfSelect::choose(int index)
{
    if (index < 0 || index >= static_cast<int>(options_.size())) return;
    // A copy, because the callback may call setOptions and replace the list this key comes from.
    const QString key = options_[static_cast<std::size_t>(index)].first;
    // The caller's value stays on show until the caller sets another.
    showValue();
    const auto callback = onChanged_;
    if (callback) callback(key);
}

void PdfSelect::showPopup()
{
    // The base class has to open the list first: the row rectangles and the popup geometry
    // measured below come from the opened view.
    QComboBox::showPopup();
    // The style sizes the list from a row height that the themed rows exceed, which cut the last
    // shown row in half, and no wider than the field, which left the rows' far part outside it:
    // the list is made as tall as its rows need (up to maxVisibleItems) and as wide as its rows.
    QAbstractItemView *list = view();
    QWidget *popup = list->window();
    // Without a popup window of its own, the list's window is the one around this control, which
    // must not be resized.
    if (popup == window()) return;
    const int rows = std::min(count(), maxVisibleItems());
    int neededHeight = 0;
    int neededWidth = 0;
    // Only the first `rows` rows count towards the height, but all of them towards the width,
    // since scrolling can bring any row into view.
    for (int row = 0; row < count(); ++row) {
        const QRect item = list->visualRect(list->model()->index(row, modelColumn()));
        if (row < rows) neededHeight += item.height();
        neededWidth = std::max(neededWidth, item.width());
    }
    QRect area = popup->geometry();
    // Only the shortfall is added, so the popup's frame is kept and it never shrinks: ten rows of
    // 30 need 300, and a viewport of 240 makes the popup 60 taller.
    area.setHeight(area.height() + std::max(0, neededHeight - list->viewport()->height()));
    area.setWidth(area.width() + std::max(0, neededWidth - list->viewport()->width()));
    // Opened near the screen's bottom, the list grows upwards instead.
    if (const QScreen *screen = popup->screen();
        screen && area.bottom() > screen->availableGeometry().bottom())
        area.moveBottom(screen->availableGeometry().bottom());
    if (area != popup->geometry()) popup->setGeometry(area);
    // The new geometry can change which rows are visible, so the current one is brought back into
    // view last.
    list->scrollTo(list->currentIndex());
}

void PdfSelect::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The edit field is the part the style leaves beside the arrow. It depends on the filled-in
    // option, and the text must be shortened to it before the label is drawn.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    paintFocusRing(painter, *this, QRectF(rect()), 6);
}

// ---- PdfModeSwitch

PdfModeSwitch::PdfModeSwitch(const JournalData &data, bool tall, std::function<void(QString)> onChanged,
                             QWidget *parent)
    : QWidget(parent), data_(&data), onChanged_(std::move(onChanged))
{
    QHBoxLayout *row = segmentRow(this);
    const std::pair<QString, QString> modes[] = {{QStringLiteral("paper"), QStringLiteral("Paper")},
                                                 {QStringLiteral("live"), QStringLiteral("Live")}};
    for (const auto &[value, label] : modes) {
        // With the 3-pixel margins above and below, the whole switch is 37 pixels high when tall
        // and 34 otherwise.
        auto *segment = new Segment(label, SegmentKind::mode, tall ? 31 : 28, this);
        row->addWidget(segment);
        segments_.emplace_back(value, segment);
        // `value` names an element of the local array, so the lambda keeps its own copy for clicks
        // after the constructor has returned.
        connect(segment, &QAbstractButton::clicked, this, [this, value = value] {
            const auto callback = onChanged_;
            if (callback) callback(value);
        });
    }
    connect(&data, &JournalData::changed, this, &PdfModeSwitch::refreshView);
    refreshView();
}

// Runs once at construction and on each change of the journal data. data_ becomes null when the
// data is destroyed; the environment is then empty and matches neither segment.
void PdfModeSwitch::refreshView()
{
    const QString environment = data_ ? data_->environment() : QString();
    for (const auto &[value, segment] : segments_)
        static_cast<Segment *>(segment)->mark(value == environment);
}

void PdfModeSwitch::paintEvent(QPaintEvent *)
{
    paintBox(this, 8);
}

} // namespace ambrel
