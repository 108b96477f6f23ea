/*
 * Offers light and dark mode either as a two-button capsule or as a single toggle. All three
 * buttons exist from the start and share one painted button class; refreshView shows those of the
 * current form and gives each its icon, tip and selection. A click only passes the wanted mode to
 * the appearance controller. The highlight moves when refreshView next reads the palette, for
 * instance on a palette change, so it shows the brightness in effect and not the last click.
 */
#include "workspace/theme_button.h"

#include "ui/focus_ring.h"

#include "core/tasks.h"
#include "ui/appearance_scope.h"
#include "ui/fonts.h"
#include "ui/palette.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace ambrel {
namespace {

const QString kSun = QStringLiteral("light_mode");
const QString kMoon = QStringLiteral("dark_mode");
const QString kToLight = QStringLiteral("Switch to light mode");
const QString kToDark = QStringLiteral("Switch to dark mode");

// An icon button that shows a selection it is given; a click never toggles it.
class ThemeIconButton : public QAbstractButton {
public:
    ThemeIconButton(const QString &objectName, int iconSize, QSize minimum, QWidget *parent)
        : QAbstractButton(parent), iconSize_(iconSize), minimum_(minimum)
    {
        setObjectName(objectName);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }

    // Hides QWidget::show for this type; visibility is set with setVisible instead.
    void show(const QString &icon, const QString &tip, bool selected, bool marksSelection)
    {
        icon_ = icon;
        marksSelection_ = marksSelection;
        setToolTip(tip);
        setAccessibleName(tip);
        // Must precede setChecked, which a button that is not checkable ignores. Turning it off
        // also clears an old check.
        setCheckable(marksSelection);
        setChecked(marksSelection && selected);
        update();
    }

    QString iconName() const { return icon_; }

    // The icon plus 12 px, but no less than the given minimum: 17 + 12 = 29 yields to 32 by 30,
    // and 20 + 12 = 32 yields to 36 by 36.
    QSize sizeHint() const override { return minimum_.expandedTo(QSize(iconSize_ + 12, iconSize_ + 12)); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QAbstractButton calls this on a click, before it emits clicked, and its own version would
    // flip the check. Left empty, the check changes only through show.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent *) override
    {
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = marksSelection_ && isChecked();
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.surface());
            const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
            painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        } else if (underMouse() && isEnabled()) {
            QColor hover = palette.accent();
            hover.setAlphaF(0.08);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        const std::optional<QChar> glyph = materialGlyph(icon_);
        // An icon name without a glyph leaves just the background, with no focus ring either.
        if (!glyph) return;
        // The lone toggle has no selection to express, so it gets a neutral ink; in the capsule
        // the accent marks the current mode.
        QColor ink = !marksSelection_ ? palette.secondaryInk()
                     : selected       ? palette.accent()
                                      : palette.muted();
        if (!isEnabled()) ink.setAlphaF(0.38);
        painter.setPen(ink);
        painter.setFont(materialIconFont(iconSize_));
        painter.drawText(rect(), Qt::AlignCenter, QString(*glyph));
        const QRectF bounds(rect());
        // The ring follows the shape beneath it: half the height for a capsule segment, the hover
        // square's radius of 6 for the toggle.
        paintFocusRing(painter, *this, bounds, marksSelection_ ? bounds.height() / 2 : 6);
    }

private:
    int iconSize_;
    QSize minimum_;
    QString icon_;
    bool marksSelection_ = false;
};

// Valid only for the three buttons the constructor makes. The class has no Q_OBJECT, so
// qobject_cast cannot check the type here.
ThemeIconButton *asIconButton(QAbstractButton *button)
{
    return static_cast<ThemeIconButton *>(button);
}

} // namespace

WorkspaceThemeButton::WorkspaceThemeButton(bool segmented, QWidget *parent)
    : QWidget(parent), segmented_(segmented)
{
    setObjectName(QStringLiteral("workspaceThemeButton"));
    // The capsule hugs its buttons; a taller bar must not stretch it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(2);
    light_ = new ThemeIconButton(QStringLiteral("themeLightButton"), 17, QSize(32, 30), this);
    dark_ = new ThemeIconButton(QStringLiteral("themeDarkButton"), 17, QSize(32, 30), this);
    toggle_ = new ThemeIconButton(QStringLiteral("themeToggleButton"), 20, QSize(36, 36), this);
    layout->addWidget(light_);
    layout->addWidget(dark_);
    layout->addWidget(toggle_);
    connect(light_, &QAbstractButton::clicked, this, [this] { choose(ThemeMode::Light); });
    connect(dark_, &QAbstractButton::clicked, this, [this] { choose(ThemeMode::Dark); });
    connect(toggle_, &QAbstractButton::clicked, this,
            [this] { choose(AppPalette::of(this).dark() ? ThemeMode::Light : ThemeMode::Dark); });
    refreshView();
}

void WorkspaceThemeButton::setSegmented(bool segmented)
{
    if (segmented_ == segmented) return;
    segmented_ = segmented;
    refreshView();
}

// Looks the controller up again each time, because a move to another parent can change it. With
// none found, the buttons still show the brightness but are disabled.
void WorkspaceThemeButton::refreshView()
{
    appearance_ = AppearanceScope::maybeOf(this, &WorkspaceThemeButton::refreshView);
    const bool dark = AppPalette::of(this).dark();
    const bool usable = appearance_ != nullptr;
    // The margin leaves room for the capsule's outline: 3 + 32 + 2 + 32 + 3 = 72 px wide and 3 +
    // 30 + 3 = 36 high, the same height as the bare toggle.
    layout()->setContentsMargins(segmented_ ? QMargins(3, 3, 3, 3) : QMargins());
    light_->setVisible(segmented_);
    dark_->setVisible(segmented_);
    toggle_->setVisible(!segmented_);
    asIconButton(light_)->show(kSun, kToLight, !dark, true);
    asIconButton(dark_)->show(kMoon, kToDark, dark, true);
    // The toggle shows its target: a sun while dark, a moon while light.
    asIconButton(toggle_)->show(dark ? kSun : kMoon, dark ? kToLight : kToDark, false, false);
    for (QAbstractButton *button : {light_, dark_, toggle_})
        button->setEnabled(usable);
    update();
}

void WorkspaceThemeButton::choose(ThemeMode mode)
{
    // The controller is held by a QPointer and may have gone since the last refresh.
    if (!appearance_) return;
    startDetached(appearance_->select(mode));
}

void WorkspaceThemeButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent may bring a scope; a new palette is a new brightness.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) refreshView();
}

void WorkspaceThemeButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A scope gained by moving an ancestor brings no ParentChange here, so it is picked up on
    // show.
    refreshView();
}

void WorkspaceThemeButton::paintEvent(QPaintEvent *)
{
    if (!segmented_) return;
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.line(), 1));
    painter.setBrush(palette.fill());
    // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the outline sharp and
    // inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Qt limits the radius to half the height, so at 36 px the ends are full half circles.
    painter.drawRoundedRect(capsule, 20, 20);
}

} // namespace ambrel
