/*
 * A narrow column of icon buttons, one per page, that reports clicks and shows which page is
 * current. A click only calls the navigate callback; the marking moves when the owner calls
 * setPage(), so a navigation that is turned down leaves it where it was. Each button paints itself
 * from two values, the selected flag and a highlight strength that an animation moves between 0
 * and 1. An accessibility factory, installed with the first button, presents the buttons as page
 * tabs.
 */
#include "workspace/sidebar.h"

#include "ui/focus_ring.h"
#include "ui/tooltip_placement.h"

#include "core/tasks.h"
#include "ui/fonts.h"
#include "ui/journal_mark.h"
#include "ui/palette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

namespace ambrel {
namespace {

struct PageEntry {
    int page;
    const char *icon;
    const char *title;
};

// The order here is the order on screen. A button is matched by its page value, not by its
// position in this table.
constexpr PageEntry kEntries[] = {
    {pages::kOverview, "home", "Overview"},
    {pages::kJournal, "book", "Trade journal"},
    {pages::kPerformance, "show_chart", "Performance"},
    {pages::kCalendar, "calendar_today", "Calendar"},
    {pages::kPlaybooks, "layers", "Playbooks"},
};

// A page tab that assistive technology hears as selected or not, and can press.
class SidebarButtonAccessible : public QAccessibleWidget {
public:
    explicit SidebarButtonAccessible(SidebarButton *button) : QAccessibleWidget(button, QAccessible::PageTab)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isSelected();
        return state;
    }

    // Replaces the base class's list, so pressing is the one action offered.
    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &name) override
    {
        // click() emits the same clicked signal as the mouse, so both take the same route to
        // navigation.
        if (name == pressAction()) button()->click();
    }

private:
    // The cast holds because sidebarAccessible() creates this object for no other class.
    SidebarButton *button() const { return static_cast<SidebarButton *>(widget()); }
};

// Qt passes the class name from the meta-object, namespace included, so the text below must follow
// any renaming of the class. Null lets Qt try its other factories.
QAccessibleInterface *sidebarAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String("ambrel::SidebarButton") || !object->isWidgetType()) return nullptr;
    return new SidebarButtonAccessible(static_cast<SidebarButton *>(object));
}

// The platform's "animate the interface" setting stands in for a reduced-motion
// preference, which Qt 6.4 does not report.
bool reducedMotion()
{
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

} // namespace

SidebarButton::SidebarButton(int page, const QString &icon, const QString &title, QWidget *parent)
    : QAbstractButton(parent), page_(page), icon_(icon)
{
    // A static local runs its initialiser once, so the factory is not installed again for each
    // button.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sidebarAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("sidebarPage%1").arg(page));
    setToolTip(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reachable with Tab but not focused by a click.
    setFocusPolicy(Qt::TabFocus);
    fade_.setDuration(kHighlightMs);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        highlight_ = value.toReal();
        update();
    });
    hover_.setSingleShot(true);
    hover_.setInterval(kTooltipDelayMs);
    connect(&hover_, &QTimer::timeout, this, &SidebarButton::showTooltip);
}

// The flag changes at once while the background fades after it.
void SidebarButton::setSelected(bool selected)
{
    if (selected_ == selected) return;
    selected_ = selected;
    const qreal target = selected ? 1.0 : 0.0;
    fade_.stop();
    // A hidden button jumps straight to the end value, so the first page does not fade in while
    // the sidebar is being built.
    if (reducedMotion() || !isVisible()) {
        highlight_ = target;
    } else {
        // Starts from the current strength: a button deselected at 0.4 fades from 0.4 to 0 without
        // a jump.
        fade_.setStartValue(highlight_);
        fade_.setEndValue(target);
        fade_.start();
    }
    update();
    QAccessible::State changed;
    // Names which state changed, not its new value, so it is true for deselecting as well.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

bool SidebarButton::event(QEvent *event)
{
    // The title shows after this button's own shorter hover delay, not the platform's.
    if (event->type() == QEvent::ToolTip) return true;
    return QAbstractButton::event(event);
}

void SidebarButton::enterEvent(QEnterEvent *event)
{
    hover_.start();
    QAbstractButton::enterEvent(event);
}

void SidebarButton::leaveEvent(QEvent *event)
{
    // Cancels a title still waiting for its delay; the next line removes one already shown.
    hover_.stop();
    QToolTip::hideText();
    QAbstractButton::leaveEvent(event);
}

void SidebarButton::showTooltip()
{
    showTooltipBeside(*this, toolTip());
}

void SidebarButton::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (highlight_ > 0) {
        QColor background = palette.accent();
        // The strength scales the theme's opacity: halfway through a fade in the dark theme it is
        // 0.22 * 0.5 = 0.11.
        background.setAlphaF((palette.dark() ? 0.22 : 0.12) * highlight_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()).adjusted(8, 0, -8, 0), 10, 10);
    }
    // The edge bar and the icon colour follow the flag, so they switch at once and do not fade.
    if (selected_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent());
        painter.drawRoundedRect(QRectF(0, (height() - 27) / 2.0, 3, 27), 1.5, 1.5);
    }
    const std::optional<QChar> glyph = materialGlyph(icon_);
    if (!glyph) return;
    painter.setPen(selected_ ? palette.accent() : palette.ink());
    painter.setFont(materialIconFont(kIconSize));
    painter.drawText(rect(), Qt::AlignCenter, QString(*glyph));
    if (keyboardFocus_) paintFocusRing(painter, *this, QRectF(rect()).adjusted(8, 0, -8, 0), 10);
}

void SidebarButton::focusInEvent(QFocusEvent *event)
{
    // Focus that arrives another way, such as the window becoming active again, draws no ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

PdfSidebar::PdfSidebar(int page, WorkspaceNavigate navigate, QWidget *parent)
    : QWidget(parent), page_(page), navigate_(std::move(navigate))
{
    setObjectName(QStringLiteral("pdfSidebar"));
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    // The right margin of 1 keeps the buttons off the divider that paintEvent() draws in the last
    // column of pixels.
    layout->setContentsMargins(0, 12, 1, 12);
    layout->setSpacing(0);
    layout->addWidget(new JournalMark(30, this), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    for (const PageEntry &entry : kEntries) {
        auto *button = new SidebarButton(entry.page, QString::fromLatin1(entry.icon),
                                         QString::fromLatin1(entry.title), this);
        button->setSelected(entry.page == page_);
        connect(button, &QAbstractButton::clicked, this, [this, target = entry.page] { open(target); });
        layout->addWidget(button);
        buttons_.append(button);
    }
    layout->addStretch();
}

// Moves the marking without navigating. A page that has no button leaves all of them unselected.
void PdfSidebar::setPage(int page)
{
    page_ = page;
    for (SidebarButton *button : buttons_)
        button->setSelected(button->page() == page);
}

void PdfSidebar::open(int page)
{
    if (!navigate_) return;
    const QString section = QStringLiteral("closed");
    // Runs detached: nothing here waits for the result or reads it.
    startDetached(navigate_(page, section, std::nullopt));
}

void PdfSidebar::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), palette.canvas());
    painter.fillRect(QRect(width() - 1, 0, 1, height()), palette.line());
}

} // namespace ambrel
