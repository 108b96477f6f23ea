/*
 * Checks the application's colours, text sizes, icons and style sheet, both as plain values and as
 * they arrive on real widgets. Slots whose names end in _data fill a table, and Qt Test then runs
 * the slot of the same name once per row. Some tests only build an AppPalette or JournalTheme and
 * compare its values. Others apply a theme to the whole QApplication and read back widget
 * palettes, fonts, events or rendered pixels. The applied theme and the text scale override are
 * process-wide state, so cleanup() puts both back before the next row or test starts.
 */
#include "support/widget_helpers.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <boost/json/value.hpp>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QToolButton>

using namespace ambrel;

// Qt Test keeps table cells by meta type, so the types used in addColumn and QFETCH are declared
// here, at namespace scope and before the class that uses them.
Q_DECLARE_METATYPE(PaletteRole)
Q_DECLARE_METATYPE(Brightness)
Q_DECLARE_METATYPE(QList<Brightness>)

class TestPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, also when a check
    // failed and returned early. A test can therefore change the scale or brightness without
    // undoing it.
    void cleanup()
    {
        // The override goes first because a theme takes its text scale when it is built. In the
        // other order, the light theme would be reapplied at the scale the last test left behind.
        setTextScaleFactorOverride(std::nullopt);
        applyJournalTheme(Brightness::light);
    }

    void colours_data()
    {
        // Values are 0xAARRGGBB, the layout of QRgb. Each row here has alpha FF, so a role that
        // turned translucent would fail as well.
        QTest::addColumn<PaletteRole>("role");
        QTest::addColumn<uint>("dark");
        QTest::addColumn<uint>("light");
        QTest::newRow("canvas") << PaletteRole::canvas << 0xFF050608u << 0xFFF5F4ECu;
        QTest::newRow("surface") << PaletteRole::surface << 0xFF0C0D0Eu << 0xFFFEFCF5u;
        QTest::newRow("fill") << PaletteRole::fill << 0xFF090A0Bu << 0xFFEEEEE5u;
        QTest::newRow("line") << PaletteRole::line << 0xFF1F2020u << 0xFFDDDED2u;
        QTest::newRow("ink") << PaletteRole::ink << 0xFFFEFCF5u << 0xFF171814u;
        QTest::newRow("muted") << PaletteRole::muted << 0xFF82807Cu << 0xFF626358u;
        QTest::newRow("secondaryInk") << PaletteRole::secondaryInk << 0xFFC1BCB7u << 0xFF4B4C42u;
        QTest::newRow("outline") << PaletteRole::outline << 0xFF757471u << 0xFF6C7061u;
        QTest::newRow("accent") << PaletteRole::accent << 0xFFC5E931u << 0xFF526600u;
        QTest::newRow("positive") << PaletteRole::positive << 0xFF65D4A4u << 0xFF127A55u;
        QTest::newRow("negative") << PaletteRole::negative << 0xFFF48792u << 0xFFBB2D49u;
        QTest::newRow("warning") << PaletteRole::warning << 0xFFE7BE6Bu << 0xFF8A5E00u;
    }

    void colours()
    {
        QFETCH(PaletteRole, role);
        QFETCH(uint, dark);
        QFETCH(uint, light);
        // The bool constructor picks the brightness directly, so this table needs no applied theme
        // and no widget.
        QCOMPARE(AppPalette(true).color(role).rgba(), dark);
        QCOMPARE(AppPalette(false).color(role).rgba(), light);
    }

    void namedPropertiesMatchRoles()
    {
        // Dark ink and light surface are both 0xFFFEFCF5 in the colours() table. The last check
        // here pins that equality, so changing either value alone fails in both places.
        const AppPalette dark(true);
        QCOMPARE(dark.canvas(), dark.color(PaletteRole::canvas));
        QCOMPARE(dark.warning(), dark.color(PaletteRole::warning));
        // Two properties that share a value stay two.
        QCOMPARE(dark.ink(), AppPalette(false).surface());
    }

    void resolve_data()
    {
        // The first column is a fixed colour passed in, the other two are what it becomes in each
        // brightness. For example 0xFF007AFF becomes the accent, 0xFFC5E931 in dark and 0xFF526600
        // in light.
        QTest::addColumn<uint>("older");
        QTest::addColumn<uint>("dark");
        QTest::addColumn<uint>("light");
        QTest::newRow("ink") << 0xFF1D1D1Fu << 0xFFFEFCF5u << 0xFF171814u;
        QTest::newRow("muted") << 0xFF717780u << 0xFF82807Cu << 0xFF626358u;
        QTest::newRow("accent") << 0xFF007AFFu << 0xFFC5E931u << 0xFF526600u;
        QTest::newRow("positive") << 0xFF167A60u << 0xFF65D4A4u << 0xFF127A55u;
        QTest::newRow("negative") << 0xFFB4484Eu << 0xFFF48792u << 0xFFBB2D49u;
        // The match includes alpha: the same RGB at alpha 0x80 is no longer the accent's older
        // colour and must come back unchanged. The row below does the same for a colour that
        // stands for no role.
        QTest::newRow("accent at lower opacity") << 0x80007AFFu << 0x80007AFFu << 0x80007AFFu;
        QTest::newRow("other colour") << 0xFF123456u << 0xFF123456u << 0xFF123456u;
    }

    void resolve()
    {
        QFETCH(uint, older);
        QFETCH(uint, dark);
        QFETCH(uint, light);
        // fromRgba keeps the alpha byte. The QColor constructor taking a QRgb ignores it and would
        // turn 0x80007AFF into the opaque accent, which would break the lower opacity row.
        QCOMPARE(AppPalette(true).resolve(QColor::fromRgba(older)).rgba(), dark);
        QCOMPARE(AppPalette(false).resolve(QColor::fromRgba(older)).rgba(), light);
    }

    void ofFollowsTheAppliedTheme()
    {
        // The label is made before any theme is applied here and is never shown, so the lookup has
        // to work for a widget without a visible window.
        QLabel label;
        applyJournalTheme(Brightness::dark);
        QCOMPARE(AppPalette::of(&label).canvas().rgba(), 0xFF050608u);
        // With no widget to ask, the answer comes from the applied theme.
        QCOMPARE(AppPalette::of(nullptr).dark(), true);
        // A label whose text the style sheet paints in the page colour is still in the dark theme.
        setTone(&label, PaletteRole::canvas);
        // The label's text colour is now the dark canvas, 0xFF050608. Judging the brightness by
        // how light the text is would answer "light" here.
        QVERIFY(AppPalette::of(&label).dark());
        applyJournalTheme(Brightness::light);
        QCOMPARE(AppPalette::of(&label).canvas().rgba(), 0xFFF5F4ECu);
        QCOMPARE(appliedBrightness(), Brightness::light);
    }

    // A tone set again is no restyle (pages set every figure's tone on each answer); another tone
    // takes its colour at once.
    void toneSetAgainIsNoRestyle()
    {
        applyJournalTheme(Brightness::light);
        QWidget window;
        auto *label = new QLabel(QStringLiteral("+$12.00"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        setTone(label, PaletteRole::positive);
        // The palette is read with no event processing in between, so setTone must have restyled
        // the label before it returned.
        QCOMPARE(label->palette().color(QPalette::WindowText), AppPalette(false).positive());
        // The first tone's repaint is still queued. It has to be delivered before the filter is
        // installed, or it would be counted against the second setTone call.
        QCoreApplication::processEvents();
        // A restyle repaints the widget.
        struct Paints : QObject {
            // Counts paint events only and returns false, so the label still handles every event
            // as usual. The struct needs no Q_OBJECT because it adds no signals, slots or
            // properties.
            int count = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint) ++count;
                return false;
            }
        } paints;
        label->installEventFilter(&paints);
        setTone(label, PaletteRole::positive);
        // A repaint is only queued by a restyle, so the events must run before a count of zero
        // means anything.
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 0);
        setTone(label, PaletteRole::negative);
        QCOMPARE(label->palette().color(QPalette::WindowText), AppPalette(false).negative());
    }

    // A brightness change restyles on the base style in place: installing Fusion anew would
    // repolish every widget once more on each change. Only the sheet's own wrapper is replaced.
    void brightnessChangeKeepsTheStyle()
    {
        applyJournalTheme(Brightness::light);
        // A QPointer turns null when its object is deleted, so the list shows afterwards whether
        // these very style objects survived. Plain pointers could not tell that.
        QList<QPointer<QStyle>> styles;
        for (QStyle *style : qApp->findChildren<QStyle *>())
            if (!style->inherits("QStyleSheetStyle")) styles.append(style);
        // With an empty list the loop below would check nothing and pass.
        QVERIFY(!styles.isEmpty());
        // This total includes the style sheet wrapper left out of the list above. It must be the
        // same after two changes, so a replaced wrapper may not leave its predecessor behind as a
        // child of the application.
        const qsizetype all = qApp->findChildren<QStyle *>().size();
        // Starting from light, dark and then light are two real changes of brightness, not a
        // repeat of the current one.
        applyJournalTheme(Brightness::dark);
        applyJournalTheme(Brightness::light);
        for (const QPointer<QStyle> &style : styles)
            QVERIFY(style);
        QCOMPARE(qApp->findChildren<QStyle *>().size(), all);
    }

    // A brightness change restyles each widget as often however deep it sits: restyling once per
    // widget above it made a toggle in a deep window cost many times its widget count.
    void restyleCountDoesNotGrowWithDepth()
    {
        // The window starts in light and is shown before the filters go in, so the styling done on
        // first show is not counted, only the change to dark.
        applyJournalTheme(Brightness::light);
        QWidget window;
        auto *top = new QLabel(QStringLiteral("top"), &window);
        QWidget *parent = &window;
        // Builds a chain of 24 nested widgets. The deep label then has 25 ancestors, the window
        // included, while the top label has one. A restyle per ancestor would show up as very
        // different counts.
        for (int depth = 0; depth < 24; ++depth)
            parent = new QWidget(parent);
        auto *deep = new QLabel(QStringLiteral("deep"), parent);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        test::StyleChanges restyles;
        top->installEventFilter(&restyles);
        deep->installEventFilter(&restyles);
        applyJournalTheme(Brightness::dark);
        // value() gives 0 for a widget that was never counted, so without this check two zeros
        // would pass as equal.
        QVERIFY(restyles.counts.value(top) > 0);
        QCOMPARE(restyles.counts.value(deep), restyles.counts.value(top));
        QCOMPARE(deep->palette().color(QPalette::WindowText), AppPalette(true).ink());
    }

    // A page kept hidden through a brightness change shows that brightness's colours when it is
    // shown again: its text, its toned figures, its fields and the palette its painters read.
    void hiddenPageShowsTheNewBrightness_data()
    {
        QTest::addColumn<Brightness>("to");
        QTest::newRow("to dark") << Brightness::dark;
        QTest::newRow("to light") << Brightness::light;
    }

    void hiddenPageShowsTheNewBrightness()
    {
        QFETCH(Brightness, to);
        // Starts from the opposite brightness, so that applying the wanted one is a real change.
        // Without it the "to light" row would go from light to light, as cleanup() leaves light
        // behind.
        applyJournalTheme(to == Brightness::dark ? Brightness::light : Brightness::dark);
        QWidget window;
        auto *shown = new QLabel(QStringLiteral("shown"), &window);
        auto *page = new QWidget(&window);
        auto *text = new QLabel(QStringLiteral("text"), page);
        auto *figure = new QLabel(QStringLiteral("+$12.00"), page);
        setTone(figure, PaletteRole::positive);
        auto *field = new QLineEdit(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The page was shown, and so styled, in the old brightness before it is hidden. The test
        // therefore covers stale colours, not widgets that were never styled.
        page->hide();
        applyJournalTheme(to);
        page->show();
        // No events are processed after show(), so the colours must be right by the time it
        // returns, not after a later pass of the event loop.
        const AppPalette expected(to);
        QCOMPARE(shown->palette().color(QPalette::WindowText), expected.ink());
        QCOMPARE(text->palette().color(QPalette::WindowText), expected.ink());
        QCOMPARE(figure->palette().color(QPalette::WindowText), expected.positive());
        QCOMPARE(field->palette().color(QPalette::Base), expected.fill());
        QCOMPARE(field->palette().color(QPalette::Text), expected.ink());
        QCOMPARE(AppPalette::of(text).brightness(), to);
        QCOMPARE(AppPalette::of(field).brightness(), to);
    }

    // A brightness change leaves hidden widgets as they were until they are shown, through any
    // number of changes, and restyles the shown ones at once; a hidden widget's colours read by code
    // (AppPalette::of) are the new ones all the same.
    void hiddenWidgetsFollowEveryChange_data()
    {
        // Each row lists the changes made while the page is hidden. The row that goes back to
        // light ends where it began, which catches a page that got stuck on the dark step.
        QTest::addColumn<QList<Brightness>>("changes");
        QTest::newRow("to dark") << QList<Brightness>{Brightness::dark};
        QTest::newRow("to dark and back") << QList<Brightness>{Brightness::dark, Brightness::light};
        QTest::newRow("to dark, back and again")
            << QList<Brightness>{Brightness::dark, Brightness::light, Brightness::dark};
    }

    void hiddenWidgetsFollowEveryChange()
    {
        QFETCH(QList<Brightness>, changes);
        applyJournalTheme(Brightness::light);
        // last() needs a list that is not empty, so a new row must hold at least one change.
        const Brightness to = changes.last();
        QWidget window;
        auto *shown = new QLabel(QStringLiteral("+$3.00"), &window);
        setTone(shown, PaletteRole::positive);
        auto *page = new QWidget(&window);
        auto *figure = new QLabel(QStringLiteral("+$12.00"), page);
        setTone(figure, PaletteRole::positive);
        auto *read = new QLabel(QStringLiteral("read"), page);
        auto *field = new QLineEdit(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        page->hide();
        for (const Brightness brightness : changes)
            applyJournalTheme(brightness);
        QCOMPARE(shown->palette().color(QPalette::WindowText), AppPalette(to).positive());
        // Restyled with the shown ones, so code reading a hidden page's colours gets the new ones.
        QCOMPARE(figure->palette().color(QPalette::WindowText), AppPalette(to).positive());
        // While the page is hidden, only the toned figure's palette and the brightness
        // AppPalette::of reports are checked. The palettes of the field and the plain label are
        // not read until the page is shown.
        QCOMPARE(AppPalette::of(read).brightness(), to);
        page->show();
        QCOMPARE(figure->palette().color(QPalette::WindowText), AppPalette(to).positive());
        QCOMPARE(field->palette().color(QPalette::Base), AppPalette(to).fill());
        QCOMPARE(read->palette().color(QPalette::WindowText), AppPalette(to).ink());
    }

    // A hidden widget painted into a picture (a prototype row) paints the new brightness.
    void hiddenWidgetRenderedPaintsTheNewBrightness()
    {
        applyJournalTheme(Brightness::light);
        QLineEdit field;
        field.resize(120, 40);
        // The field is never shown, so this is what gives it the light styling. Without it the
        // field might first be styled after the change and could not carry an outdated colour.
        field.ensurePolished();
        applyJournalTheme(Brightness::dark);
        QImage image(field.size(), QImage::Format_ARGB32_Premultiplied);
        // Starting from transparent means the pixel read below can only get its colour from
        // render().
        image.fill(Qt::transparent);
        field.render(&image);
        // (60, 20) is the centre of the 120 by 40 field, away from its border. The field holds no
        // text, so its background shows there.
        QCOMPARE(image.pixelColor(60, 20), AppPalette(Brightness::dark).fill());
    }

    // A text scale change resizes what the sheet sizes, hidden widgets included, at once: they are
    // measured before they are shown.
    void textScaleChangeRestylesHiddenWidgetsAtOnce()
    {
        applyJournalTheme(Brightness::light);
        QWidget window;
        auto *page = new QWidget(&window);
        auto *button = new QPushButton(QStringLiteral("Save"), page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        page->hide();
        // The change to dark happens while the page is hidden, at the old scale. The next apply
        // repeats the same brightness with a new scale, so it must not be dropped as a repeat.
        applyJournalTheme(Brightness::dark);
        QCOMPARE(button->font().pixelSize(), 14);
        setTextScaleFactorOverride(1.3);
        applyJournalTheme(Brightness::dark);
        // 14 pixels times 1.3 is 18.2, rounded to 18. The page is still hidden when the font is
        // read.
        QCOMPARE(button->font().pixelSize(), 18);
        QCOMPARE(button->palette().color(QPalette::ButtonText), AppPalette(Brightness::dark).accent());
    }

    // Tones and text styles colour labels and buttons; a rule for a button's state (disabled)
    // still wins over its tone.
    void toneColoursLabelsAndButtons_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("label") << QStringLiteral("label") << true;
        QTest::newRow("push button") << QStringLiteral("push") << true;
        QTest::newRow("tool button") << QStringLiteral("tool") << true;
        QTest::newRow("disabled push button") << QStringLiteral("push") << false;
    }

    void toneColoursLabelsAndButtons()
    {
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        applyJournalTheme(Brightness::dark);
        QWidget window;
        // A kind other than "label" or "push" makes a tool button. The widgets are children of the
        // window, which deletes them when the test ends.
        const auto make = [&window, &kind]() -> QWidget * {
            if (kind == QLatin1String("label")) return new QLabel(QStringLiteral("text"), &window);
            if (kind == QLatin1String("push")) return new QPushButton(QStringLiteral("text"), &window);
            return new QToolButton(&window);
        };
        QWidget *toned = make();
        // A twin without a tone, enabled or disabled like the toned widget. It supplies the
        // reference colour for the disabled row, so the sheet's disabled colour is not written out
        // here. The styled widget stays enabled in each row, so its expected colour does not vary.
        QWidget *plain = make();
        QWidget *styled = make();
        toned->setEnabled(enabled);
        plain->setEnabled(enabled);
        setTone(toned, PaletteRole::warning);
        setTextStyle(styled, TextRole::bodySmall);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // foregroundRole() is WindowText for a label and ButtonText for a button, so one
        // comparison serves the three kinds.
        const QColor expected = enabled ? AppPalette(Brightness::dark).warning()
                                        : plain->palette().color(toned->foregroundRole());
        QCOMPARE(toned->palette().color(toned->foregroundRole()), expected);
        QCOMPARE(styled->palette().color(styled->foregroundRole()), AppPalette(Brightness::dark).muted());
    }

    void pnlColours()
    {
        applyJournalTheme(Brightness::dark);
        QLabel label;
        // A null value and a zero both take the positive colour, so only an amount below zero is
        // shown as negative. Amounts may arrive as JSON strings, as "-0.01" does, or as numbers.
        QCOMPARE(pnlColor(boost::json::value(), &label), AppPalette(true).positive());
        QCOMPARE(pnlColor(boost::json::value("-0.01"), &label), AppPalette(true).negative());
        QCOMPARE(pnlColor(boost::json::value(0), &label), AppPalette(true).positive());
    }

    void themeScheme_data()
    {
        QTest::addColumn<bool>("dark");
        // The ink drawn on an accent fill differs in kind between the rows: the dark one equals
        // the dark canvas, the light one equals the light surface.
        QTest::addColumn<uint>("onPrimary");
        // Accent at 14 % (dark) or 10 % (light) over the surface.
        QTest::newRow("dark") << true << 0xFF050608u;
        QTest::newRow("light") << false << 0xFFFEFCF5u;
    }

    void themeScheme()
    {
        QFETCH(bool, dark);
        QFETCH(uint, onPrimary);
        const AppPalette p(dark);
        const JournalTheme theme = buildJournalTheme(p.brightness());
        // Mixes one channel of the accent over the surface. In dark, red is 197 * 0.14 + 12 * 0.86
        // = 37.9, so 38. In light it is 82 * 0.10 + 254 * 0.90 = 236.8, so 237.
        const auto blended = [](int channel, int surface, qreal opacity) {
            return qRound(channel * opacity + surface * (1 - opacity));
        };
        const qreal opacity = dark ? 0.14 : 0.10;
        QCOMPARE(theme.selectionTint.red(), blended(p.accent().red(), p.surface().red(), opacity));
        QCOMPARE(theme.selectionTint.green(), blended(p.accent().green(), p.surface().green(), opacity));
        QCOMPARE(theme.selectionTint.blue(), blended(p.accent().blue(), p.surface().blue(), opacity));
        // The tint is already mixed with the surface, so it must be opaque. A translucent tint
        // would be blended a second time when painted.
        QCOMPARE(theme.selectionTint.alpha(), 255);
        const ColorScheme &s = theme.scheme;
        // Several scheme entries share one palette role: primary and secondary are both the
        // accent, both accent containers are the selection tint, and the two higher surface
        // containers are both the fill.
        QCOMPARE(s.primary, p.accent());
        QCOMPARE(s.secondary, p.accent());
        QCOMPARE(s.onPrimary.rgba(), onPrimary);
        QCOMPARE(s.primaryContainer, theme.selectionTint);
        QCOMPARE(s.secondaryContainer, theme.selectionTint);
        QCOMPARE(s.onPrimaryContainer, p.accent());
        QCOMPARE(s.surface, p.surface());
        QCOMPARE(s.surfaceContainerLow, p.surface());
        QCOMPARE(s.surfaceContainer, p.fill());
        QCOMPARE(s.surfaceContainerHighest, p.fill());
        QCOMPARE(s.onSurface, p.ink());
        QCOMPARE(s.onSurfaceVariant, p.secondaryInk());
        QCOMPARE(s.outline, p.outline());
        QCOMPARE(s.outlineVariant, p.line());
        QCOMPARE(s.error, p.negative());
        QCOMPARE(theme.palette.color(QPalette::Window), p.canvas());
        QCOMPARE(theme.palette.color(QPalette::WindowText), p.ink());
        QCOMPARE(theme.palette.color(QPalette::PlaceholderText), p.muted());
    }

    void styleSheetCoversTheComponents()
    {
        const JournalTheme theme = buildJournalTheme(Brightness::dark, 1.0);
        const QString &sheet = theme.styleSheet;
        // No "@" may be left anywhere in the finished sheet.
        QVERIFY(!sheet.contains(QLatin1Char('@')));
        // These are exact substring checks, spacing and lower-case hex included, so reformatting
        // the sheet breaks them even if it looks the same on screen. The colours are the dark
        // column of colours_data(), for example #0c0d0e for surface and #1f2020 for line.
        QVERIFY(sheet.contains("QMenu { background: #0c0d0e; color: #fefcf5; border: 1px solid #1f2020; "
                               "border-radius: 10px;"));
        QVERIFY(sheet.contains("border: 2px solid #757471")); // focused input
        QVERIFY(sheet.contains("QPushButton[variant=\"filled\"] { background: #c5e931; color: #050608;"));
        QVERIFY(
            sheet.contains("QToolTip { background: #fefcf5; color: #050608;")); // inverse, like the snack bar
        QVERIFY(sheet.contains(
            "QLabel[textStyle=\"bodySmall\"], QAbstractButton[textStyle=\"bodySmall\"] { color: #82807c; }"));
        QVERIFY(sheet.contains(
            "QLabel[tone=\"warning\"], QAbstractButton[tone=\"warning\"] { color: #e7be6b; }"));
        QVERIFY(sheet.contains("QTabBar::tab:selected { background: #090a0b;"));
    }

    void defaultThemeIsLight()
    {
        QVERIFY(journalTheme() == buildJournalTheme(Brightness::light));
        // Shows that the comparison can tell two themes apart. If it called all themes equal, the
        // check above would prove nothing.
        QVERIFY(!(journalTheme() == buildJournalTheme(Brightness::dark)));
    }

    void typeScale_data()
    {
        // The role travels as an int and is cast back in typeScale(), because TextRole is not
        // among the types declared for tables at the top.
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("weight");
        QTest::addColumn<qreal>("spacing");
        QTest::newRow("displaySmall") << int(TextRole::displaySmall) << 32 << 700 << -1.0;
        QTest::newRow("headlineMedium") << int(TextRole::headlineMedium) << 26 << 700 << -0.7;
        QTest::newRow("titleLarge") << int(TextRole::titleLarge) << 18 << 600 << 0.0;
        QTest::newRow("titleMedium") << int(TextRole::titleMedium) << 16 << 600 << 0.0;
        QTest::newRow("bodyMedium") << int(TextRole::bodyMedium) << 14 << 400 << 0.0;
        QTest::newRow("bodySmall") << int(TextRole::bodySmall) << 12 << 400 << 0.0;
    }

    void typeScale()
    {
        QFETCH(int, role);
        QFETCH(int, pixels);
        QFETCH(int, weight);
        QFETCH(qreal, spacing);
        const QFont font = textStyleFont(static_cast<TextRole>(role), 1.0);
        QCOMPARE(font.families(), QStringList({"Inter", "Segoe UI"}));
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(int(font.weight()), weight);
        // One step of 1/64 pixel is about 0.0156, so a tolerance of 0.02 lets a value be off by
        // one step. The spacing -0.7 is 44.8 steps and is kept as -0.6875 or -0.703, both within
        // range.
        QVERIFY(qAbs(font.letterSpacing() - spacing) < 0.02); // kept in 1/64 pixels
        // The size scales and is rounded to whole pixels, for example 14 * 1.5 = 21.
        QCOMPARE(textStyleFont(static_cast<TextRole>(role), 1.5).pixelSize(), qRound(pixels * 1.5));
    }

    void textScale()
    {
        // The stock desktop font is the design size.
        QCOMPARE(textScaleFactor(), 1.0);
        // The override takes effect at once, and a theme built without naming a scale picks it up.
        setTextScaleFactorOverride(1.3);
        QCOMPARE(textScaleFactor(), 1.3);
        QCOMPARE(buildJournalTheme(Brightness::light).textScale, 1.3);
    }

    void systemModeFollowsThePlatform()
    {
        // The offscreen platform's palette is light.
        QCOMPARE(systemBrightness(), Brightness::light);
        // Dark is applied first to show that the system answer does not feed back on itself. If
        // systemBrightness() read the applied theme, System mode would stay dark after this step.
        applyJournalTheme(ThemeMode::Dark);
        QCOMPARE(appliedBrightness(), Brightness::dark);
        // The theme never replaces the platform's own palette, so the answer stays.
        QCOMPARE(systemBrightness(), Brightness::light);
        applyJournalTheme(ThemeMode::System);
        QCOMPARE(appliedBrightness(), Brightness::light);
        QCOMPARE(brightnessForMode(ThemeMode::Dark), Brightness::dark);
    }

    void materialGlyphsMatchTheFontsCodepoints()
    {
        QVERIFY(loadAppFonts());
        QCOMPARE(materialGlyph("home"), std::optional<QChar>(QChar(0xE88A)));
        QCOMPARE(materialGlyph("open_in_new"), std::optional<QChar>(QChar(0xE89E)));
        // An unknown name and an empty one give no glyph, and an unknown name gives a null icon,
        // so callers can test for a missing icon.
        QCOMPARE(materialGlyph("no_such_icon"), std::nullopt);
        QCOMPARE(materialGlyph(""), std::nullopt);
        QVERIFY(!materialIcon("expand_more").isNull());
        QVERIFY(materialIcon("no_such_icon").isNull());

        // Debian ships the codepoints in the package's SCSS; every name there resolves to its codepoint.
        QFile variables("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
        // QSKIP ends the test here and reports it as skipped. The fixed checks above have already
        // run by then.
        if (!variables.open(QIODevice::ReadOnly)) QSKIP("the icon font's codepoint list is not installed");
        // Captures the icon name and its four lower-case hex digits. The raw string needs its own
        // delimiter because the pattern contains a closing bracket followed by a quote, which
        // would end a plain one.
        const QRegularExpression entry(R"re("([a-z0-9_]+)": ([0-9a-f]{4}),)re");
        // The list is a little newer than the font: a name the font lacks resolves to nothing.
        int listed = 0;
        // Counts the listed names that the lookup resolves, for the share checked after the loop.
        int drawn = 0;
        const QRawFont font = QRawFont::fromFont(materialIconFont(24));
        // The loop header has no step because next() in the body moves the iterator on.
        for (auto match = entry.globalMatch(QString::fromUtf8(variables.readAll())); match.hasNext();) {
            const auto found = match.next();
            ++listed;
            const std::optional<QChar> glyph = materialGlyph(found.captured(1));
            if (!glyph) continue;
            ++drawn;
            // Aliases share one glyph, so compare the glyphs the two characters draw.
            const QChar listedCharacter(char16_t(found.captured(2).toUShort(nullptr, 16)));
            QCOMPARE(font.glyphIndexesForString(QString(*glyph)),
                     font.glyphIndexesForString(QString(listedCharacter)));
        }
        // Guards the loop itself: if the list's format changed and the pattern matched nothing, no
        // glyph would have been compared.
        QVERIFY(listed > 2000);
        // Allows for fewer than 3 % unresolved names. With 2150 entries the limit is 2085.5, so at
        // least 2086 must resolve.
        QVERIFY2(drawn > listed * 0.97, qPrintable(QStringLiteral("%1 of %2").arg(drawn).arg(listed)));
    }

    void iconPaintsInTheThemesColour()
    {
        applyJournalTheme(Brightness::dark);
        const QImage image = materialIcon("stop", PaletteRole::accent).pixmap(24, 24).toImage();
        // The "stop" glyph is a filled square, so the centre pixel is covered by solid colour and
        // is not blended at an edge.
        QCOMPARE(image.pixelColor(12, 12).rgba(), 0xFFC5E931u);
        applyJournalTheme(Brightness::light);
        const QImage light = materialIcon("stop", PaletteRole::accent).pixmap(24, 24).toImage();
        QCOMPARE(light.pixelColor(12, 12).rgba(), 0xFF526600u);
    }

    // A dialog stands out from the page behind it by its edge, in either brightness.
    void dialogsHaveAnEdge()
    {
        // The sheet is only built here, not applied, so the loop leaves the application's theme
        // alone.
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            const QString sheet = buildJournalTheme(brightness).styleSheet;
            const qsizetype rule = sheet.indexOf(QStringLiteral("QDialog {"));
            // indexOf gives -1 when the rule is missing, and the text cut out below would then not
            // be the dialog's rule.
            QVERIFY(rule >= 0);
            // Takes the text from the selector up to, but not including, the first closing brace,
            // so a border in a later rule cannot satisfy the check.
            const QString body = sheet.mid(rule, sheet.indexOf(u'}', rule) - rule);
            QVERIFY2(body.contains(QStringLiteral("border: 1px solid")), qPrintable(body));
            QVERIFY(!body.contains(u'@'));
        }
    }

    // A filled button's icon is in the button's own ink, in either brightness.
    void filledButtonIconUsesTheButtonsInk()
    {
        // One icon is made before either theme is applied and used for both. Its colour must be
        // looked up when the pixmap is asked for; an icon that fixed its colour on creation would
        // fail in one brightness.
        const QIcon icon = filledButtonIcon("stop");
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            applyJournalTheme(brightness);
            const QImage image = icon.pixmap(24, 24).toImage();
            QCOMPARE(image.pixelColor(12, 12), buildJournalTheme(brightness).scheme.onPrimary);
        }
    }
};

// Supplies main() with a QApplication, which the widgets and the qApp calls above need. The moc
// output is included after it because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_MAIN(TestPalette)
#include "test_palette.moc"
