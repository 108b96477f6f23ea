/*
 * Builds the app's light and dark look from a palette and puts it on the running QApplication,
 * with hooks that let single widgets pick a look of their own. A brightness and a text scale are
 * turned into a colour scheme, a Qt palette and one style sheet, which install() applies together
 * with the base style and the font. What was last applied is kept in one shared record, so a
 * repeated request costs nothing and a follower object knows whether a platform change concerns
 * it. The widget hooks write dynamic properties that the sheet's selectors match, so both sides
 * must use the same names.
 */
#include "ui/theme.h"

#include "ui/fonts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QWidget>

namespace ambrel {

QColor blend(const QColor &over, const QColor &under, qreal opacity)
{
    const auto mix = [opacity](int top, int bottom) {
        return qRound(top * opacity + bottom * (1.0 - opacity));
    };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    // The colour was taken by value, so the caller's own stays as it was.
    color.setAlphaF(alpha);
    return color;
}

QString css(const QColor &color)
{
    // The short form has no place for alpha, so it serves opaque colours only. Others are written
    // with alpha as a whole number up to 255: an opacity of 0.08 comes out as 20.
    if (color.alpha() == 255) return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString roleName(PaletteRole role)
{
    // Indexed by the enum's value, so the names must stand in the order of PaletteRole, and a role
    // added there needs its name here or the lookup reads past the end. The sheet's tone selectors
    // and setTone() both take their names from this function, which keeps them matching.
    static const char *const names[] = {"canvas", "surface",  "fill",         "line",
                                        "ink",    "muted",    "secondaryInk", "outline",
                                        "accent", "positive", "negative",     "warning"};
    return QString::fromLatin1(names[static_cast<int>(role)]);
}

QString textRoleName(TextRole role)
{
    // In the order of TextRole, for the same reason as the palette role names: the index is the
    // enum's value. setTextStyle() writes these names and the sheet selects on them.
    static const char *const names[] = {"displaySmall", "headlineMedium", "titleLarge", "titleMedium",
                                        "bodyLarge",    "bodyMedium",     "bodySmall"};
    return QString::fromLatin1(names[static_cast<int>(role)]);
}

// Fills every field of the scheme from the palette. Primary and secondary share one set of
// colours, and both containers take the selection tint, which the caller has already mixed to an
// opaque colour.
ColorScheme schemeFor(const AppPalette &p, const QColor &tint)
{
    const bool dark = p.dark();
    // The palette of the opposite brightness, needed only for inversePrimary: an accent that has
    // to show on the inverse surface.
    const AppPalette inverse(!dark);
    ColorScheme s;
    s.brightness = p.brightness();
    s.primary = s.secondary = p.accent();
    // Text on the accent: near-black in the dark theme, near-white in the light one. The value is
    // read as alpha, red, green, blue, so the leading FF makes it opaque. The tertiary and error
    // colours reuse it for their text.
    s.onPrimary = s.onSecondary = QColor::fromRgba(dark ? 0xFF050608 : 0xFFFEFCF5);
    s.primaryContainer = s.secondaryContainer = tint;
    s.onPrimaryContainer = s.onSecondaryContainer = p.accent();
    s.tertiary = p.positive();
    s.onTertiary = s.onPrimary;
    s.error = p.negative();
    s.onError = s.onPrimary;
    s.surface = s.surfaceContainerLow = p.surface();
    s.surfaceContainer = s.surfaceContainerHigh = s.surfaceContainerHighest = p.fill();
    s.onSurface = p.ink();
    s.onSurfaceVariant = p.secondaryInk();
    s.outline = p.outline();
    s.outlineVariant = p.line();
    s.inverseSurface = p.ink();
    s.onInverseSurface = p.canvas();
    s.inversePrimary = inverse.accent();
    s.shadow = s.scrim = QColor(Qt::black);
    return s;
}

// Gives widgets and item views that read QPalette directly the same colours as the style sheet.
// Tooltips are inverted, with the canvas colour as text on ink, as in the sheet's QToolTip rule.
QPalette qtPaletteFor(const AppPalette &p, const QColor &tint)
{
    QPalette palette;
    // Sets the active, inactive and disabled groups at once.
    const auto all = [&palette](QPalette::ColorRole role, const QColor &color) {
        palette.setColor(QPalette::All, role, color);
    };
    all(QPalette::Window, p.canvas());
    all(QPalette::WindowText, p.ink());
    all(QPalette::Base, p.fill());
    all(QPalette::AlternateBase, p.surface());
    all(QPalette::ToolTipBase, p.ink());
    all(QPalette::ToolTipText, p.canvas());
    all(QPalette::PlaceholderText, p.muted());
    all(QPalette::Text, p.ink());
    all(QPalette::Button, p.surface());
    all(QPalette::ButtonText, p.ink());
    all(QPalette::BrightText, p.canvas());
    all(QPalette::Light, p.surface());
    all(QPalette::Midlight, p.fill());
    all(QPalette::Mid, p.line());
    all(QPalette::Dark, p.outline());
    all(QPalette::Shadow, QColor(Qt::black));
    all(QPalette::Highlight, tint);
    all(QPalette::HighlightedText, p.ink());
    all(QPalette::Link, p.accent());
    all(QPalette::LinkVisited, p.accent());
    // Has to follow the calls above: they write the disabled group too and would put full ink back
    // over the muted text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, p.muted());
    }
    return palette;
}

// Style sheets take images only from files or resources, so the few glyphs the
// sheet needs are drawn from the icon font into a folder kept for the app's life.
QString glyphFile(const QString &name, const QColor &color)
{
    // Created at the first glyph and removed with its files when the static is destroyed at exit.
    // The image paths in a style sheet therefore hold only while this process runs.
    static QTemporaryDir folder;
    // With no folder or no such glyph the path is empty, and the sheet's url() then names no
    // image.
    if (!folder.isValid() || !materialGlyph(name)) return QString();
    // The colour is part of the file name, without its '#', as in "check-fefcf5.png". Each theme's
    // glyphs thus get files of their own, and going back to an earlier brightness finds them
    // already drawn.
    const QString path =
        folder.filePath(QStringLiteral("%1-%2.png").arg(name, color.name(QColor::HexRgb).mid(1)));
    // Asked for at 36 pixels, twice the 18 px the combo box arrow takes in the sheet, so it is
    // scaled down rather than up.
    if (!QFileInfo::exists(path)) materialIcon(name, color).pixmap(QSize(36, 36)).save(path);
    return path;
}

// Assembles the sheet in two parts: generated rules for text styles and tones, then a fixed
// template whose @names are replaced by colours, sizes and image paths. A new @name in the
// template needs a replacement below, or it stays in the sheet as plain text.
QString styleSheetFor(const AppPalette &p, const QColor &tint, const ColorScheme &scheme, double scale)
{
    // Scales a design size, rounds it and keeps at least one pixel: 14 at a scale of 1.25 is 17.5
    // and gives "18px". Only the button font goes through it; paddings, borders and radii in the
    // template are fixed pixels.
    const auto px = [scale](qreal size) { return QString::number(qMax(1, qRound(size * scale))) + "px"; };
    // These four stay translucent, so whatever lies behind the widget shows through. The filled
    // button's hover and pressed colours are mixed separately further down.
    const QColor hover = withAlpha(p.accent(), 0.08);
    const QColor pressed = withAlpha(p.accent(), 0.12);
    const QColor disabledInk = withAlpha(p.ink(), 0.38);
    const QColor disabledFill = withAlpha(p.ink(), 0.12);
    // The text styles and tones colour labels and buttons, the widgets they are set on. Named by
    // class, Qt looks each rule up for those widgets alone instead of testing it on every widget;
    // first in the sheet, so a rule of the same weight below (a disabled button's colour) still wins.
    QString sheet;
    for (const TextRole role :
         {TextRole::displaySmall, TextRole::headlineMedium, TextRole::titleLarge, TextRole::titleMedium,
          TextRole::bodyLarge, TextRole::bodyMedium, TextRole::bodySmall}) {
        sheet +=
            QStringLiteral("QLabel[textStyle=\"%1\"], QAbstractButton[textStyle=\"%1\"] { color: %2; }\n")
                .arg(textRoleName(role), css(p.color(textStyle(role).color)));
    }
    // Counts from 0 to warning, so warning must remain the last role for each to get a rule. Tones
    // come after the text styles at equal weight, so a widget with both takes its tone's colour.
    // The filled and chip variants below set a colour at that weight too, and win over a tone.
    for (int role = 0; role <= static_cast<int>(PaletteRole::warning); ++role) {
        const auto paletteRole = static_cast<PaletteRole>(role);
        sheet += QStringLiteral("QLabel[tone=\"%1\"], QAbstractButton[tone=\"%1\"] { color: %2; }\n")
                     .arg(roleName(paletteRole), css(p.color(paletteRole)));
    }
    // Focus rules thicken the border and take the same amount off the padding, so a control keeps
    // its size when focused: a line edit has 1 + 11 px above its text, then 2 + 10. The check box
    // and radio indicators likewise stay 18 px across in each state, as 16 + 2, 14 + 4 or 8 + 10.
    // Change a border and its padding together, and keep each variant's rules after the general
    // QPushButton ones.
    sheet += QStringLiteral(R"(
QDialog { background: @surface; border: 1px solid @dialogEdge; }
QToolBar, QMenuBar { background: @canvas; color: @ink; border: none; spacing: 8px; }
QMenuBar::item { background: transparent; padding: 6px 10px; border-radius: 6px; }
QMenuBar::item:selected { background: @tint; }
QMenu { background: @surface; color: @ink; border: 1px solid @line; border-radius: 10px; padding: 6px 0px; }
QMenu::item { padding: 8px 24px 8px 12px; margin: 0px 6px; border-radius: 6px; background: transparent; }
QMenu::item:selected { background: @tint; }
QMenu::item:disabled { color: @muted; }
QMenu::separator { height: 1px; background: @line; margin: 6px 0px; }
QMenu::icon { padding-left: 10px; }
QDockWidget { color: @ink; }
QDockWidget > QWidget { background: @surface; }
QToolTip { background: @ink; color: @canvas; border: none; border-radius: 6px; padding: 6px 8px; }
QAbstractScrollArea { background: transparent; border: none; }
QAbstractScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }
QScrollBar::handle { background: @line; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover { background: @outline; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    background: @fill; color: @ink; border: 1px solid @line; border-radius: 6px; padding: 11px 12px;
    selection-background-color: @tint; selection-color: @ink; }
QPlainTextEdit, QTextEdit { padding: 6px 7px; }
QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus { border: 2px solid @outline; padding: 10px 11px; }
QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid @outline; padding: 5px 6px; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled {
    color: @disabledInk; }
QComboBox::drop-down { border: none; width: 30px; subcontrol-position: center right; }
QComboBox::down-arrow { image: url("@arrowImage"); width: 18px; height: 18px; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid @outline; border-radius: 4px; background: @fill; }
QCheckBox::indicator:checked { background: @accent; border-color: @accent; image: url("@checkImage"); }
QCheckBox::indicator:indeterminate { border-color: @accent; image: url("@undecidedImage"); }
QCheckBox::indicator:focus { border: 2px solid @accent; width: 14px; height: 14px; }
QCheckBox::indicator:disabled { border-color: @line; }
QRadioButton::indicator { width: 16px; height: 16px; border: 1px solid @outline; border-radius: 9px; background: @fill; }
QRadioButton::indicator:checked { width: 8px; height: 8px; border: 5px solid @accent; background: @onPrimary; }
QComboBox QAbstractItemView { background: @surface; color: @ink; border: 1px solid @line; outline: 0px;
    selection-background-color: @tint; selection-color: @ink; padding: 4px; }
QPushButton { background: transparent; color: @accent; border: 1px solid @line; border-radius: 6px;
    padding: 8px 16px; min-height: 22px; font-size: @body; font-weight: 500; }
QPushButton:hover { background: @hover; }
QPushButton:pressed { background: @pressed; }
QPushButton:disabled { color: @disabledInk; }
QPushButton[variant="filled"] { background: @accent; color: @onPrimary; border: none; padding: 9px 17px; }
QPushButton[variant="filled"]:hover { background: @filledHover; }
QPushButton[variant="filled"]:pressed { background: @filledPressed; }
QPushButton[variant="filled"]:disabled { background: @disabledFill; color: @disabledInk; }
QPushButton[variant="text"] { border: none; padding: 9px 12px; }
QPushButton[variant="chip"], QLabel[variant="chip"] { background: @fill; color: @ink; border: 1px solid @line;
    border-radius: 8px; padding: 5px 12px; min-height: 0px; }
QPushButton[variant="chip"]:checked { background: @fill; border-color: @outline; }
QPushButton:focus { border: 2px solid @accent; padding: 7px 15px; outline: none; }
QPushButton[variant="filled"]:focus { border: 2px solid @ink; padding: 7px 15px; }
QPushButton[variant="text"]:focus { border: 2px solid @accent; padding: 7px 10px; }
QPushButton[variant="chip"]:focus { border: 2px solid @accent; padding: 4px 11px; }
QToolButton { background: transparent; color: @secondaryInk; border: none; border-radius: 6px; padding: 4px; }
QToolButton:hover { background: @hover; }
QToolButton:pressed { background: @pressed; }
QToolButton:focus { border: 2px solid @accent; padding: 2px; }
QToolButton#expansionTileHeader { padding: 0px; }
QToolButton#expansionTileHeader:checked { background: transparent; }
QToolButton#expansionTileHeader:hover { background: @hover; }
QTabBar { background: @surface; }
QTabBar::tab { background: transparent; color: @muted; padding: 8px 16px; margin: 4px 2px; border-radius: 6px; }
QTabBar::tab:selected { background: @fill; color: @ink; }
QTabBar::tab:hover:!selected { color: @ink; }
QTabWidget::pane { border: none; }
QCheckBox, QRadioButton { color: @ink; spacing: 8px; }
QProgressBar { background: @fill; border: none; border-radius: 2px; max-height: 4px; text-align: center; }
QProgressBar::chunk { background: @accent; border-radius: 2px; }
QTableView { background: transparent; color: @ink; border: none; gridline-color: @line; outline: 0px;
    selection-background-color: @tint; selection-color: @ink; }
QHeaderView { background: transparent; border: none; }
QHeaderView::section { background: transparent; color: @muted; border: none; font-weight: 600; }
)");
    // Names that start another name ("@fill" in "@filledHover") are replaced after it.
    sheet.replace(QStringLiteral("@filledHover"), css(blend(scheme.onPrimary, p.accent(), 0.08)));
    // Both filled states are opaque mixes because a state's background replaces the accent fill
    // instead of lying on it. A translucent colour would show the page there, not the accent.
    sheet.replace(QStringLiteral("@filledPressed"), css(blend(scheme.onPrimary, p.accent(), 0.12)));
    sheet.replace(QStringLiteral("@disabledInk"), css(disabledInk));
    sheet.replace(QStringLiteral("@disabledFill"), css(disabledFill));
    // The same 14 that install() scales for the application font.
    sheet.replace(QStringLiteral("@body"), px(14));
    sheet.replace(QStringLiteral("@arrowImage"), glyphFile(QStringLiteral("expand_more"), p.secondaryInk()));
    // The tick lies on a box filled with the accent, so it takes the colour meant for text on it.
    // The dash of an undecided box lies on the plain fill and is drawn in the accent itself.
    sheet.replace(QStringLiteral("@checkImage"), glyphFile(QStringLiteral("check"), scheme.onPrimary));
    // A dialog's edge: in the dark theme its surface is too close to the page behind it to stand out alone.
    sheet.replace(QStringLiteral("@dialogEdge"), css(p.dark() ? withAlpha(p.outline(), 0.6) : p.line()));
    sheet.replace(QStringLiteral("@undecidedImage"), glyphFile(QStringLiteral("remove"), p.accent()));
    // No name here begins another one in the list, so their order is free. A longer name that
    // starts with one of them, say "@inkSoft", would have to be replaced before this loop, or
    // "@ink" would eat its first part.
    const std::pair<const char *, QColor> colors[] = {
        {"@surface", p.surface()},
        {"@canvas", p.canvas()},
        {"@fill", p.fill()},
        {"@line", p.line()},
        {"@secondaryInk", p.secondaryInk()},
        {"@ink", p.ink()},
        {"@muted", p.muted()},
        {"@outline", p.outline()},
        {"@accent", p.accent()},
        {"@tint", tint},
        {"@hover", hover},
        {"@pressed", pressed},
        {"@onPrimary", scheme.onPrimary},
    };
    for (const auto &[name, color] : colors)
        sheet.replace(QString::fromLatin1(name), css(color));
    return sheet;
}

// What install() last put on the application, and whether the platform is being followed.
// Brightness is empty and the scale 0 until the first install, so that one is never taken for a
// repeat.
struct Applied {
    bool followSystem = false;
    std::optional<Brightness> brightness;
    double textScale = 0;
    // The Fusion style once installed (the application owns it and deletes it when replaced).
    QPointer<QStyle> fusion;
};

Applied &applied()
{
    // Created at first use, so it doesn't depend on the order in which static objects are set up.
    static Applied state;
    return state;
}

// The one place that changes the application's look; both applyJournalTheme() overloads and the
// system follower end here.
void install(Brightness brightness)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Without a QApplication nothing is recorded either, so a later call with the same brightness
    // still installs.
    if (!app) return;
    const double scale = textScaleFactor();
    // Both must match to skip the work. The same brightness after the scale went from 1 to 1.25
    // installs again, since font and button sizes depend on it. The scale is read only here, so a
    // change in it takes effect at the next call.
    if (applied().brightness == brightness && applied().textScale == scale) return;
    // Recorded first: installing sends palette-change events that come back here.
    applied().brightness = brightness;
    applied().textScale = scale;
    // Comes before the theme is built, as the sheet's images are drawn from the icon font, and
    // before appFont() is asked for the application font.
    loadAppFonts();
    // Under a style sheet the application's style is the sheet's wrapper, not named Fusion: asking
    // its name would install Fusion anew, and repolish every widget, on every brightness change.
    if (!applied().fusion) {
        // A platform that already runs Fusion keeps its style object; it is only remembered.
        if (app->style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {
            applied().fusion = app->style();
        } else {
            QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
            // The application takes ownership, so the pointer kept here must never be used to
            // delete the style. Should the application replace it, the QPointer turns null and the
            // next install creates it anew.
            app->setStyle(fusion);
            applied().fusion = fusion;
        }
    }
    // Built with the scale recorded above, not read a second time, so the record and the installed
    // theme agree.
    const JournalTheme theme = buildJournalTheme(brightness, scale);
    // On the widgets' class palette, not the application palette: that one
    // stays the platform's, which is how "system" learns the platform's brightness.
    QApplication::setPalette(theme.palette, "QWidget");
    QApplication::setFont(appFont(14 * scale));
    // Replacing the sheet of an app that has one makes Qt restyle each widget once for itself and
    // once more for every widget above it; dropping the sheet first and setting the new one on the
    // bare style restyles each widget twice in all, however deep it sits.
    if (!app->styleSheet().isEmpty()) app->setStyleSheet(QString());
    app->setStyleSheet(theme.styleSheet);
}

// Re-applies the system brightness when the platform's palette changes.
class SystemFollower : public QObject {
public:
    explicit SystemFollower(QObject *parent) : QObject(parent)
    {
        // A filter on the application object sees the events of all objects in its thread, not
        // only its own. That is why eventFilter() compares `watched` with the parent first.
        parent->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // The signal's own value is dropped: update() asks systemBrightness(), as the palette
        // event does. If both arrive for one switch, the second finds the brightness already
        // applied and install() returns early.
        connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
                &SystemFollower::update);
#endif
    }

    static void ensure()
    {
        // The follower is a child of the application and is deleted with it. The QPointer then
        // reads null, so a new application gets a new follower; with one alive, or with no
        // application, this does nothing.
        static QPointer<SystemFollower> follower;
        if (!follower && QCoreApplication::instance())
            follower = new SystemFollower(QCoreApplication::instance());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::ApplicationPaletteChange) update();
        // The event is only observed and goes on to its receiver.
        return false;
    }

private:
    void update()
    {
        // Once created, the follower stays after a fixed brightness has been chosen, so the flag
        // decides whether it acts.
        if (applied().followSystem) install(systemBrightness());
    }
};

} // namespace

TextStyle textStyle(TextRole role)
{
    // Values are in the order of TextStyle's fields: size, weight, letter spacing, line height,
    // colour. They are unscaled; textStyleFont() applies the text scale.
    switch (role) {
    case TextRole::displaySmall:
        return {32, 700, -1.0, 0, PaletteRole::ink};
    case TextRole::headlineMedium:
        return {26, 700, -0.7, 0, PaletteRole::ink};
    case TextRole::titleLarge:
        return {18, 600, 0, 0, PaletteRole::ink};
    case TextRole::titleMedium:
        return {16, 600, 0, 0, PaletteRole::ink};
    case TextRole::bodyLarge:
    case TextRole::bodyMedium:
        return {14, 400, 0, 1.45, PaletteRole::ink};
    case TextRole::bodySmall:
        return {12, 400, 0, 1.5, PaletteRole::muted};
    }
    // Reached only by a value outside the enum, which is given the body style.
    return {14, 400, 0, 1.45, PaletteRole::ink};
}

// Carries size, weight and letter spacing only. A QFont has no line height, so a view that wants
// the role's line height must take it from textStyle(); the colour comes from the style sheet.
QFont textStyleFont(TextRole role, double textScale)
{
    const TextStyle style = textStyle(role);
    QFont font = appFont(style.size * textScale, style.weight);
    // Spacing is in absolute pixels, so it has to grow with the size to keep its proportion:
    // displaySmall at a scale of 1.5 is 48 with -1.5 between letters.
    if (style.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing * textScale);
    return font;
}

bool JournalTheme::operator==(const JournalTheme &other) const
{
    // Two themes built in one run from the same inputs compare equal, image paths included,
    // because the glyph folder stays the same for the whole process. The scale is compared
    // exactly.
    return brightness == other.brightness && textScale == other.textScale &&
           selectionTint == other.selectionTint && scheme == other.scheme && palette == other.palette &&
           styleSheet == other.styleSheet;
}

// Leaves the application untouched, so a theme can be built just to read its colours. Its one side
// effect is drawing the glyph files the sheet names, where they don't exist yet.
JournalTheme buildJournalTheme(Brightness brightness, double textScale)
{
    const AppPalette p(brightness);
    // The accent at 14 percent on the dark surface or 10 percent on the light one. Scheme, palette
    // and sheet all get this one colour, so selections look alike whether a widget is painted from
    // the palette or the sheet.
    const QColor tint = blend(p.accent(), p.surface(), p.dark() ? 0.14 : 0.10);
    const ColorScheme scheme = schemeFor(p, tint);
    // Filled by position, so the values must keep the order of JournalTheme's fields.
    return JournalTheme{brightness,
                        textScale,
                        tint,
                        scheme,
                        qtPaletteFor(p, tint),
                        styleSheetFor(p, tint, scheme, textScale)};
}

JournalTheme journalTheme(Brightness brightness)
{
    return buildJournalTheme(brightness);
}

Brightness systemBrightness()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return Brightness::dark;
    case Qt::ColorScheme::Light:
        return Brightness::light;
    // The platform states no preference: fall through to comparing the palette's colours.
    default:
        break;
    }
#endif
    const QPalette platform = QGuiApplication::palette();
    const qreal window = platform.color(QPalette::Window).lightnessF();
    const qreal text = platform.color(QPalette::WindowText).lightnessF();
    // Text lighter than its window means a dark desktop: a window at 0.15 with text at 0.9 gives
    // dark. Equal values give light.
    return window < text ? Brightness::dark : Brightness::light;
}

Brightness brightnessForMode(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::Dark:
        return Brightness::dark;
    case ThemeMode::Light:
        return Brightness::light;
    case ThemeMode::System:
        break;
    }
    return systemBrightness();
}

void applyJournalTheme(ThemeMode mode)
{
    const bool system = mode == ThemeMode::System;
    if (system) SystemFollower::ensure();
    // Set before install(), whose palette-change events can reach the follower while it is still
    // running. With the flag left on from an earlier "system" mode, the follower would install the
    // platform's brightness over the one just chosen.
    applied().followSystem = system;
    // When this brightness is already applied, as on going from Dark to System on a dark desktop,
    // nothing is reinstalled and only the following has changed.
    install(brightnessForMode(mode));
}

void applyJournalTheme(Brightness brightness)
{
    // A fixed brightness ends the following, and it must do so before install() for the same
    // reason as in the overload above.
    applied().followSystem = false;
    install(brightness);
}

Brightness appliedBrightness()
{
    return applied().brightness.value_or(Brightness::light);
}

namespace {

// Qt doesn't match property selectors again when a dynamic property changes. Taking the style off
// and putting it back makes it look up the widget's rules anew, so each hook calls this after
// setting its property.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

void setButtonVariant(QAbstractButton *button, ButtonVariant variant)
{
    // In the order of ButtonVariant, whose value is the index. The sheet has no rule for
    // "outlined": such a button simply matches none of the variant rules and keeps the general
    // QPushButton look.
    static const char *const names[] = {"filled", "outlined", "text", "chip"};
    button->setProperty("variant", QString::fromLatin1(names[static_cast<int>(variant)]));
    repolish(button);
}

void setTextStyle(QWidget *widget, TextRole role)
{
    // The font is worked out now, at the current text scale, and stays on the widget; after a
    // change of scale this has to be called again. The colour needs no such call, as it comes from
    // the sheet through the property.
    widget->setFont(textStyleFont(role));
    widget->setProperty("textStyle", textRoleName(role));
    repolish(widget);
}

void setTone(QWidget *widget, PaletteRole role)
{
    // A widget without a tone reads as an empty string below, which equals no role name, so the
    // first call always styles it.
    const QString name = roleName(role);
    // The same tone again leaves the widget as it is styled: a page taking a new answer sets the
    // tone of every figure, most of them unchanged, and each restyle also repaints.
    if (widget->property("tone").toString() == name) return;
    widget->setProperty("tone", name);
    repolish(widget);
}

} // namespace ambrel
