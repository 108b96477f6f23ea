/*
 * Two window-modal pickers awaited as coroutines: a grid of months under a year heading, and a
 * calendar for a single day. The helpers at the top give both the same heading, margins and action
 * row. Each caller waits in runDialog(); when the dialog closes the coroutine resumes, reads the
 * answer out of the dialog and only then schedules its deletion. Both dialogs are children of the
 * context's window, so each coroutine checks a QPointer after the wait before it touches the
 * dialog again.
 */
#include "workspace/month_picker.h"

#include "ui/dialogs.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// The earliest year the "Previous year" arrow can reach; refreshView() disables the arrow there.
constexpr int kFirstYear = 1970;
constexpr int kContentWidth = 310;

QLocale english()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// Zero-padded, so year 2024 and month 3 give "2024-03". refreshView() compares these keys as text,
// so an unpadded month would never be marked.
QString monthKey(int year, int month)
{
    return QStringLiteral("%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

// The returned layout belongs to the dialog and already holds the heading; callers append the
// content first and the action row last.
QVBoxLayout *dialogLayout(QDialog *dialog, const QString &title)
{
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto *heading = new StyledText(title, TextRole::titleLarge, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(heading);
    return layout;
}

// Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one of
// them.
QPushButton *actionButton(QDialog *dialog, QHBoxLayout *row, const QString &text)
{
    auto *button = new QPushButton(text, dialog);
    setButtonVariant(button, ButtonVariant::text);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

QHBoxLayout *actionRow(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The stretch comes before the buttons and pushes them to the end of the row.
    row->addStretch();
    layout->addLayout(row);
    return row;
}

QToolButton *yearButton(QWidget *parent, const QString &icon, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// A dialog on a short window keeps within it; its content scrolls instead.
void fitToWindow(QDialog *dialog, QWidget *context)
{
    // Without a context the maximum height stays at Qt's very large default, which the picker's
    // constructor also copes with.
    if (!context) return;
    // A window 700 high allows 652; one 220 high would allow 172, so the floor of 200 applies.
    dialog->setMaximumHeight(qMax(200, context->window()->height() - 48));
}

// Gives "#rrggbb" for use in a style sheet; any alpha in the colour is dropped.
QString rgb(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

// The calendar in the app's colours: no red weekends, the palette's surface
// behind the days and the accent on the picked one.
void styleCalendar(QCalendarWidget *calendar, const AppPalette &palette, const QColor &onAccent)
{
    QTextCharFormat weekend;
    weekend.setForeground(palette.ink());
    calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    QTextCharFormat header;
    header.setForeground(palette.ink());
    calendar->setHeaderTextFormat(header);
    // These are the object names Qt gives the calendar's own navigation buttons. A name that is
    // not found is skipped, and that arrow keeps its default icon.
    const std::pair<const char *, const char *> arrows[] = {{"qt_calendar_prevmonth", "chevron_left"},
                                                            {"qt_calendar_nextmonth", "chevron_right"}};
    for (const auto &[name, icon] : arrows) {
        if (auto *button = calendar->findChild<QToolButton *>(QLatin1String(name))) {
            button->setIcon(materialIcon(QLatin1String(icon)));
            button->setIconSize(QSize(20, 20));
        }
    }
    calendar->setStyleSheet(
        QStringLiteral("QTableView { background: %1; color: %2; selection-background-color: %3; "
                       "selection-color: %4; } "
                       "QWidget#qt_calendar_navigationbar { background: %1; } "
                       "QToolButton { color: %2; font-weight: 600; }")
            .arg(rgb(palette.surface()), rgb(palette.ink()), rgb(palette.accent()), rgb(onAccent)));
}

} // namespace

// `initial` must be a valid date, since only its year is used. The order of the steps matters:
// refreshView() touches the arrows, the year label and all twelve month buttons, so it runs after
// they are built.
JournalMonthPicker::JournalMonthPicker(std::optional<QString> selected, QDate initial, QWidget *parent)
    : QDialog(parent), selected_(std::move(selected)), year_(initial.year())
{
    QVBoxLayout *layout = dialogLayout(this, QStringLiteral("Choose a month"));

    // Created without a parent, because the scroll area takes ownership in setWidget() below.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    previous_ = yearButton(content, QStringLiteral("chevron_left"), QStringLiteral("Previous year"));
    next_ = yearButton(content, QStringLiteral("chevron_right"), QStringLiteral("Next year"));
    yearLabel_ = new QLabel(content);
    yearLabel_->setObjectName(QStringLiteral("monthPickerYear"));
    setTextStyle(yearLabel_, TextRole::titleMedium);
    header->addWidget(previous_);
    header->addStretch();
    header->addWidget(yearLabel_);
    header->addStretch();
    header->addWidget(next_);
    column->addLayout(header);
    // No bounds check is needed in either arrow's handler: refreshView() disables the arrow at its
    // limit after every step.
    connect(previous_, &QToolButton::clicked, this, [this] {
        --year_;
        refreshView();
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        ++year_;
        refreshView();
    });

    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    const QLocale locale = english();
    for (int month = 1; month <= 12; ++month) {
        auto *button = new QPushButton(locale.monthName(month, QLocale::ShortFormat), content);
        button->setCheckable(true);
        button->setAutoDefault(false);
        // Three months to a row: May is month 5, so it lands in row 1, column 1, counted from
        // zero.
        grid->addWidget(button, (month - 1) / 3, (month - 1) % 3);
        // Kept in calendar order, since refreshView() finds a month's button at index month - 1.
        months_.push_back(button);
        // The month is captured by value but year_ is read at the click, so the key has the year
        // then shown.
        connect(button, &QPushButton::clicked, this, [this, month] { finish(monthKey(year_, month)); });
    }
    column->addLayout(grid);
    column->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("monthPickerScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kContentWidth);
    scroll->setMinimumHeight(60);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    QHBoxLayout *actions = actionRow(layout);
    connect(actionButton(this, actions, QStringLiteral("Cancel")), &QPushButton::clicked, this,
            [this] { finish(std::nullopt); });
    // The empty text is an answer of its own, distinct from the missing value that "Cancel" gives.
    connect(actionButton(this, actions, QStringLiteral("All time")), &QPushButton::clicked, this,
            [this] { finish(QString()); });

    // Must come before the scroll area's minimum height is set, which reads maximumHeight(). With
    // a 700 high window the limit is 652 and the content may ask for up to 492; with a 220 high
    // one it is 200, and the 40 left over is raised to 60.
    fitToWindow(this, parent);
    refreshView();
    // The scroll area asks for the whole content unless the window is short.
    scroll->setMinimumHeight(qMax(60, qMin(content->sizeHint().height(), maximumHeight() - 160)));
}

QCoro::Task<std::optional<QString>> JournalMonthPicker::choose(QWidget *context,
                                                               std::optional<QString> selected, QDate initial)
{
    auto *picker =
        new JournalMonthPicker(std::move(selected), initial, context ? context->window() : nullptr);
    // The dialog can be destroyed with its parent window during the wait; the pointer then turns
    // null and the caller gets no choice.
    const QPointer<JournalMonthPicker> shown(picker);
    co_await runDialog(picker);
    if (!shown) co_return std::nullopt;
    // Escape or the window's close button ends the dialog without finish(), so choice_ is still
    // unset and reads the same as "Cancel".
    std::optional<QString> answer = shown->choice();
    shown->deleteLater();
    co_return answer;
}

void JournalMonthPicker::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The selected month's tint is drawn in the theme in effect.
    if (event->type() == QEvent::PaletteChange) refreshView();
}

void JournalMonthPicker::refreshView()
{
    yearLabel_->setText(QString::number(year_));
    previous_->setEnabled(year_ > kFirstYear);
    // The last year offered is next year: during 2025 the arrow works up to 2026.
    next_->setEnabled(year_ < QDate::currentDate().year() + 1);
    const QColor tint = AppPalette::of(this).accent();
    const QString tinted = QStringLiteral("QPushButton { background: rgba(%1, %2, %3, 0.15); }")
                               .arg(tint.red())
                               .arg(tint.green())
                               .arg(tint.blue());
    for (int month = 1; month <= 12; ++month) {
        QPushButton *button = months_[static_cast<std::size_t>(month - 1)];
        // An unset or empty selected_ equals no key, so nothing is marked. A month of another year
        // is marked only while that year is shown.
        const bool marked = selected_ == monthKey(year_, month);
        button->setChecked(marked);
        // The empty sheet clears a tint left by the year shown before, since the same twelve
        // buttons serve every year.
        button->setStyleSheet(marked ? tinted : QString());
    }
}

void JournalMonthPicker::finish(std::optional<QString> choice)
{
    choice_ = std::move(choice);
    // Tests whether there is a value, not whether the text is empty, so "All time" is accepted.
    // choice_ is stored first because closing the dialog lets choose() go on and read it.
    done(choice_ ? QDialog::Accepted : QDialog::Rejected);
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last)
{
    // With `last` at 2026-05-02, an `initial` of 2026-08-01 opens on 2026-05-02.
    if (initial > last) initial = last;
    if (initial < first) initial = first;

    auto *dialog = new QDialog(context ? context->window() : nullptr);
    QVBoxLayout *layout = dialogLayout(dialog, QStringLiteral("Select date"));
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("datePicker"));
    calendar->setLocale(english());
    calendar->setFirstDayOfWeek(Qt::Sunday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    // The range goes in before the selection, which has already been brought inside it.
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    const AppPalette palette = AppPalette::of(dialog);
    styleCalendar(calendar, palette, buildJournalTheme(palette.brightness()).scheme.onPrimary);
    layout->addWidget(calendar);
    QHBoxLayout *actions = actionRow(layout);
    QObject::connect(actionButton(dialog, actions, QStringLiteral("Cancel")), &QPushButton::clicked, dialog,
                     &QDialog::reject);
    QObject::connect(actionButton(dialog, actions, QStringLiteral("OK")), &QPushButton::clicked, dialog,
                     &QDialog::accept);
    // Double-clicking a day or pressing Enter on it accepts at once; a single click only selects
    // it and waits for "OK".
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);

    const QPointer<QDialog> shown(dialog);
    const int result = co_await runDialog(dialog);
    if (!shown) co_return std::nullopt;
    std::optional<QDate> picked;
    // The calendar is a child of the dialog, so it may be read only after the check of `shown` and
    // before the deletion is scheduled.
    if (result == QDialog::Accepted) picked = calendar->selectedDate();
    shown->deleteLater();
    co_return picked;
}

} // namespace ambrel
