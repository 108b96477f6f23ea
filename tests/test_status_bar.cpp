/*
 * Checks the status bar's round trip and clock readouts, its one-line and stacked layouts, the
 * journal loading panel, and the place and style of popup menus. A test with a bar first builds a
 * ControllerFixture, whose scripted server answers GET /health, and a ManualClock that reaches the
 * bar through timingOn. Timers therefore run in real time while the hour shown moves only when a
 * test sets it. The bar sends a probe as soon as it is created, so a reply meant for that probe
 * has to be scripted before the bar is built, and one meant for a later probe only after the first
 * has been answered.
 */
#include "connections/broker_status_menu.h"
#include "core/controller.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "workspace/loading_state.h"
#include "workspace/menu_style.h"
#include "workspace/status_bar.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // 09:07:20 leaves 40 seconds in the minute: adding 30 stays at 09:07, adding 41 gives
    // 09:08:01. The expected clock texts are all worked out from this start.
    QDateTime time = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 20));
};

// The short tick lets the bar notice a moved clock within milliseconds. The 30 s default for
// sampling keeps periodic probes out of tests that count or script requests; tests about sampling
// pass a shorter one.
StatusBarTiming timingOn(const std::shared_ptr<ManualClock> &clock, std::chrono::milliseconds tick = 10ms,
                         std::chrono::milliseconds sampling = 30000ms)
{
    StatusBarTiming timing;
    timing.clock = tick;
    timing.sampling = sampling;
    // Captures the shared pointer by value, so the clock stays alive for as long as the bar holds
    // this function, and later changes to its time are seen.
    timing.now = [clock] { return clock->time; };
    return timing;
}

// A missing label gives a text such as "(no clock)" instead of a null pointer, so the comparison
// fails with a readable message.
QString labelText(const QWidget &root, const char *name)
{
    const auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(no %1)").arg(QString::fromLatin1(name));
}

// Only emits the signal. QGuiApplication::applicationState() keeps its value, so this drives just
// the code that listens for the change.
void setForeground(bool foreground)
{
    Q_EMIT qGuiApp->applicationStateChanged(foreground ? Qt::ApplicationActive : Qt::ApplicationHidden);
}

} // namespace

class TestStatusBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the bars are built with the light theme already in
    // place.
    void initTestCase() { applyJournalTheme(Brightness::light); }
    // QTest calls this after each test and each data row, also after a failed one, so a scale set
    // by one row cannot leak into the next.
    void cleanup() { setTextScaleFactorOverride(std::nullopt); }

    void roundTripReadsDashUntilTheFirstAnswer()
    {
        ControllerFixture fixture;
        // Scripted before the bar exists, because the bar's first probe starts in its constructor.
        // The 300 ms delay keeps that probe open while the dash is checked.
        fixture.service().server().scriptOnce("GET", "/health", service::Fault{.delay = 300ms});
        auto clock = std::make_shared<ManualClock>();
        PdfStatusBar bar(fixture.controller(), false, {}, timingOn(clock));
        QCOMPARE(labelText(bar, "roundTrip"), QStringLiteral("App \u2014"));
        QVERIFY(bar.state().measuring());
        QTRY_VERIFY(bar.state().latency().has_value());
        // The expected text is built from the measured value, since the real duration differs from
        // run to run.
        QCOMPARE(labelText(bar, "roundTrip"), QStringLiteral("App %1 ms").arg(*bar.state().latency()));
        QCOMPARE(bar.findChild<QLabel *>("roundTrip")->toolTip(),
                 QStringLiteral("Round-trip to the Ambrel service"));
        QCOMPARE(fixture.requestsTo("GET", "/health"), 1);
        // The probe carries no session token.
        const auto sent = fixture.service().server().requestsTo("GET", "/health");
        QVERIFY(!sent.front().header("Authorization").has_value());
    }

    // A round trip is shown only for a 200 answer holding a JSON map whose "status" is the text
    // "ok". Each further row breaks one part of that: the word, the map, the type, the HTTP
    // status, the JSON or the connection.
    void probeAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("shown");
        QTest::newRow("ok after 120 ms") << 200 << QByteArray(R"({"status":"ok"})") << false << true;
        QTest::newRow("another status") << 200 << QByteArray(R"({"status":"degraded"})") << false << false;
        QTest::newRow("not a map") << 200 << QByteArray(R"(["ok"])") << false << false;
        QTest::newRow("status not text") << 200 << QByteArray(R"({"status":1})") << false << false;
        QTest::newRow("error status") << 503 << QByteArray(R"({"detail":"down"})") << false << false;
        QTest::newRow("not json") << 200 << QByteArray("ok") << false << false;
        // The status and body here are placeholders: with drop set, the test does not copy them
        // into the fault.
        QTest::newRow("no connection") << 0 << QByteArray() << true << false;
    }

    void probeAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(bool, shown);
        ControllerFixture fixture;
        auto clock = std::make_shared<ManualClock>();
        PdfStatusBar bar(fixture.controller(), false, {}, timingOn(clock));
        // A good first probe, so a failure visibly replaces a shown round trip.
        QTRY_VERIFY(bar.state().latency().has_value());

        // The delay gives the good row a known lower bound: its round trip has to read at least
        // 120 ms.
        service::Fault fault{.delay = 120ms, .drop = drop};
        if (!drop) {
            fault.status = status;
            fault.body = body.toStdString();
        }
        // Scripted only after the first probe was answered, so the direct measure() below takes
        // it. With sampling at 30 s, no periodic probe is likely to use it up first.
        fixture.service().server().scriptOnce("GET", "/health", fault);
        // The task ends once the answer has been handled, so the state and label can be checked
        // right after it without polling.
        ambrel::test::waitFor(bar.state().measure());
        QVERIFY(!bar.state().measuring());
        if (shown) {
            QVERIFY(bar.state().latency().has_value());
            QVERIFY2(*bar.state().latency() >= 120, qPrintable(labelText(bar, "roundTrip")));
            QCOMPARE(labelText(bar, "roundTrip"), QStringLiteral("App %1 ms").arg(*bar.state().latency()));
        } else {
            // A failed probe clears the earlier value instead of leaving an outdated round trip on
            // show.
            QCOMPARE(bar.state().latency(), std::nullopt);
            QCOMPARE(labelText(bar, "roundTrip"), QStringLiteral("App \u2014"));
            // The dash stays only until the next good probe.
            ambrel::test::waitFor(bar.state().measure());
            QVERIFY(QRegularExpression(QStringLiteral("^App \\d+ ms$"))
                        .match(labelText(bar, "roundTrip"))
                        .hasMatch());
        }
    }

    void overlappingProbesAreDropped()
    {
        ControllerFixture fixture;
        // The first probe outlasts the ticks below by far, however slow the machine.
        fixture.service().server().scriptOnce("GET", "/health", service::Fault{.delay = 3s});
        auto clock = std::make_shared<ManualClock>();
        // Sampling every 20 ms makes several ticks fall inside the 3 s probe, and each of them has
        // to be dropped.
        PdfStatusBar bar(fixture.controller(), false, {}, timingOn(clock, 10ms, 20ms));
        QVERIFY(bar.state().measuring());
        setForeground(true);                          // a resume while the probe runs
        // Comes back at once without starting or awaiting a probe; the check after the pause shows
        // that the first one is still running.
        ambrel::test::waitFor(bar.state().measure()); // a direct call
        QTest::qWait(150);                            // several sampling ticks
        QVERIFY(bar.state().measuring());
        // The first probe reaches the service in its own time on a busy machine; a second one would
        // still be counted below, once the first has ended.
        QTRY_COMPARE(fixture.requestsTo("GET", "/health"), 1);
        // Stops sampling before the slow probe ends. Otherwise a tick just after its end would
        // start a rightful second probe, and the final count of 1 would fail.
        setForeground(false);
        // The probe alone takes 3 s, which leaves little room in the default QTRY timeout of 5 s
        // on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!bar.state().measuring(), 20000);
        QCOMPARE(fixture.requestsTo("GET", "/health"), 1);
    }

    void probesOnlyInTheForeground()
    {
        ControllerFixture fixture;
        auto clock = std::make_shared<ManualClock>();
        setForeground(false);
        // The clock tick of 60 s is too slow to matter here, so a new time on the label can only
        // come from the return to the foreground. Sampling at 200 ms gives ticks to count.
        PdfStatusBar bar(fixture.controller(), false, {}, timingOn(clock, 60000ms, 200ms));
        QTRY_VERIFY(!bar.state().measuring());
        QCOMPARE(fixture.requestsTo("GET", "/health"), 1); // the probe at creation
        QTest::qWait(700);                                 // three sampling ticks
        QCOMPARE(fixture.requestsTo("GET", "/health"), 1);

        // Back in the foreground: one probe at once and the clock shows now.
        clock->time = clock->time.addSecs(3 * 3600 + 15 * 60);
        // Handled within the emit: the next lines check the time and the running probe without
        // letting the event loop run. 09:07:20 plus 3 h 15 min is 12:22:20.
        setForeground(true);
        QCOMPARE(bar.state().shownTime(), clock->time);
        QVERIFY(bar.state().measuring());
        QVERIFY(labelText(bar, "clock").startsWith(QStringLiteral("12:22")));
        // Counted when the probe's answer lands: a sampling tick can only probe after that (a
        // tick during a probe is dropped), however slow the run.
        int atFirstAnswer = -1;
        // Keeps the count of the first answer only; -1 means none yet. The bar is the context
        // object, so the connection ends with it.
        QObject::connect(&bar.state(), &PdfStatusBarState::changed, &bar, [&] {
            if (atFirstAnswer < 0 && !bar.state().measuring())
                atFirstAnswer = fixture.requestsTo("GET", "/health");
        });
        QTRY_VERIFY(atFirstAnswer >= 0);
        // One probe at creation and one on return to the foreground.
        QCOMPARE(atFirstAnswer, 2);
        // And the sampling tick probes again while in the foreground.
        QTRY_VERIFY(fixture.requestsTo("GET", "/health") >= 3);
        setForeground(false);
    }

    void clockTurnsWithTheMinute()
    {
        ControllerFixture fixture;
        auto clock = std::make_shared<ManualClock>();
        PdfStatusBar bar(fixture.controller(), false, {}, timingOn(clock));
        // Wide enough for the long clock form with the year, which the texts below expect.
        bar.resize(1200, bar.height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QDateTime start = clock->time;
        QCOMPARE(labelText(bar, "clock"), QStringLiteral("09:07 \u00B7 05 Mar 2024"));

        clock->time = start.addSecs(30); // 09:07:50, same minute
        // About six clock ticks, so the bar has had its chance to notice the new time.
        QTest::qWait(60);
        // The state keeps the time it last showed, seconds included, until the minute differs. It
        // does not follow each tick.
        QCOMPARE(bar.state().shownTime(), start);

        clock->time = start.addSecs(41); // 09:08:01
        QTRY_COMPARE(labelText(bar, "clock"), QStringLiteral("09:08 \u00B7 05 Mar 2024"));

        clock->time = clock->time.addSecs(3600); // a jump of exactly one hour keeps the minute
        // Comparing just the minute of the hour (08 and 08) would miss this jump, so the hour has
        // to count too.
        QTRY_COMPARE(labelText(bar, "clock"), QStringLiteral("10:08 \u00B7 05 Mar 2024"));

        clock->time = clock->time.addSecs(-2 * 3600); // and back, across midnight of no day
        // 10:08:01 less two hours is 08:08:01. A clock set back has to be followed as well as one
        // that moves forward.
        QTRY_COMPARE(labelText(bar, "clock"), QStringLiteral("08:08 \u00B7 05 Mar 2024"));
    }

    // The rows sit on both sides of each width limit. At scale 1 the year appears from 290. At
    // scale 1.5 the date needs 360 and the year 440, so 359 gives the time alone. At 359 with
    // scale 1.3 the long form stays, so the wider limits do not apply yet.
    void clockFormat_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        const QString time = QStringLiteral("09:07");
        const QString shortForm = QStringLiteral("09:07 \u00B7 05 Mar");
        const QString longForm = QStringLiteral("09:07 \u00B7 05 Mar 2024");
        QTest::newRow("289, scale 1") << 289 << 1.0 << shortForm;
        QTest::newRow("290, scale 1") << 290 << 1.0 << longForm;
        QTest::newRow("359, scale 1.3 is not large") << 359 << 1.3 << longForm;
        QTest::newRow("359, scale 1.5") << 359 << 1.5 << time;
        QTest::newRow("360, scale 1.5") << 360 << 1.5 << shortForm;
        QTest::newRow("439, scale 1.5") << 439 << 1.5 << shortForm;
        QTest::newRow("440, scale 1.5") << 440 << 1.5 << longForm;
        QTest::newRow("1200, scale 1") << 1200 << 1.0 << longForm;
    }

    void clockFormat()
    {
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(QString, text);
        // Set before the bar is built, so that its fonts and layout start out with this scale.
        setTextScaleFactorOverride(scale);
        ControllerFixture fixture;
        auto clock = std::make_shared<ManualClock>();
        PdfStatusBar bar(fixture.controller(), false, {}, timingOn(clock));
        bar.resize(width, bar.height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Makes sure the window really took the requested width; a row one pixel beside a limit
        // would otherwise test the wrong case.
        QCOMPARE(bar.width(), width);
        QCOMPARE(labelText(bar, "clock"), text);
        const QString tooltip = bar.findChild<QLabel *>("clock")->toolTip();
        // The tooltip has the full date and the zone at every width, so nothing is lost when the
        // label is shortened. The zone is read from the clock because it depends on the machine.
        QCOMPARE(tooltip,
                 QStringLiteral("09:07 \u00B7 05 Mar 2024 \u00B7 ") + clock->time.timeZoneAbbreviation());
    }

    // At scale 1 the bar is stacked up to 739 and on one line from 740. The icons are gone at 640
    // but there at 700. Tallness raises the height only on one line: 739 tall still has 32, while
    // 1200 tall has 42 against 34 for 740 not tall. Scale 1.5 stacks even a bar 1200 wide, hides
    // the icons and needs 44.
    void arrangement_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("tall");
        QTest::addColumn<bool>("stacked");
        QTest::addColumn<bool>("icons");
        QTest::addColumn<int>("lineHeight"); // the line that holds the round trip
        QTest::newRow("700 wide") << 700 << 1.0 << false << true << true << 32;
        QTest::newRow("640 wide") << 640 << 1.0 << false << true << false << 32;
        QTest::newRow("739 wide") << 739 << 1.0 << true << true << true << 32;
        QTest::newRow("740 wide") << 740 << 1.0 << false << false << true << 34;
        QTest::newRow("1200 wide, tall") << 1200 << 1.0 << true << false << true << 42;
        QTest::newRow("1200 wide, scale 1.5") << 1200 << 1.5 << true << true << false << 44;
    }

    void arrangement()
    {
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(bool, tall);
        QFETCH(bool, stacked);
        QFETCH(bool, icons);
        QFETCH(int, lineHeight);
        setTextScaleFactorOverride(scale);
        ControllerFixture fixture;
        auto clock = std::make_shared<ManualClock>();
        PdfStatusBar bar(fixture.controller(), tall, {}, timingOn(clock));
        bar.resize(width, bar.height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.stacked(), stacked);

        const QWidget *broker = bar.findChild<QWidget *>("brokerMenuSlot");
        const QWidget *ticker = bar.findChild<QWidget *>("newsTickerSlot");
        const QLabel *roundTrip = bar.findChild<QLabel *>("roundTrip");
        const QLabel *clockLabel = bar.findChild<QLabel *>("clock");
        QVERIFY(broker && ticker && roundTrip && clockLabel);
        // isVisibleTo asks whether the icon would show with the bar, so a hidden icon is told
        // apart from a window that is not on screen.
        QCOMPARE(bar.findChild<QWidget *>("roundTripIcon")->isVisibleTo(&bar), icons);
        QCOMPARE(bar.findChild<QWidget *>("clockIcon")->isVisibleTo(&bar), icons);
        QCOMPARE(broker->height(), lineHeight);
        // The broker menu's button fills its slot's line from the left, no wider than the slot.
        const BrokerStatusMenu *menu = bar.brokerMenu();
        QVERIFY(menu && menu->isVisibleTo(&bar) && menu->parentWidget() == broker);
        QCOMPARE(menu->objectName(), QStringLiteral("status-brokers"));
        QCOMPARE(menu->buttonText(), QStringLiteral("Brokers \u00B7 0 connected"));
        QCOMPARE(menu->x(), 0);
        QVERIFY(menu->geometry().right() < broker->width());
        // One pixel of slack, because QRect::center() and the halved height both round to whole
        // pixels.
        QVERIFY(qAbs(menu->geometry().center().y() - broker->height() / 2) <= 1);
        QVERIFY(!broker->findChild<QLabel *>("brokerMenuStandIn"));

        // The round trip and the clock sit at the right, beside each other, after the broker menu.
        const QRect trip(roundTrip->mapTo(&bar, QPoint()), roundTrip->size());
        // Both labels are mapped to the bar's coordinates, since geometry() is relative to a
        // widget's own parent and could not be compared with the bar's edges.
        const QRect time(clockLabel->mapTo(&bar, QPoint()), clockLabel->size());
        QVERIFY(trip.right() < time.left());
        QVERIFY(time.right() <= bar.width());
        QVERIFY(bar.width() - time.right() < 40);
        QVERIFY(broker->geometry().left() < trip.left());
        if (stacked) {
            // The ticker has its own line above the broker menu and the readouts.
            QVERIFY(ticker->geometry().bottom() < broker->geometry().top());
            QVERIFY(ticker->geometry().bottom() < trip.top());
        } else {
            // The broker slot's left edge is taken as the margin on both sides. The ticker gets
            // what is left after 480 px, at most 350: with a margin of m, a bar of 740 gives 260 -
            // 2m, while one of 1200 leaves 720 - 2m and so reaches the cap for margins up to 185.
            const int inner = bar.width() - 2 * broker->geometry().left();
            QCOMPARE(ticker->width(), qMin(350, inner - 480));
            QCOMPARE(ticker->geometry().top(), broker->geometry().top());
            QVERIFY(broker->geometry().right() < ticker->geometry().left());
            QVERIFY(ticker->geometry().right() < trip.left());
            // The ticker is centred in the bar.
            QVERIFY(qAbs(ticker->geometry().center().x() - bar.width() / 2) <= 1);
        }
    }

    void loadingStateTexts()
    {
        int retries = 0;
        // No message means loading; a message means the refresh failed. The callback counts the
        // retries.
        PdfLoadingState loading(std::nullopt, [&retries] { ++retries; });
        QCOMPARE(visibleTexts(loading), QStringList{QStringLiteral("Loading your journal\u2026")});

        // The message itself is not shown: the panel puts its own fixed sentence in its place and
        // adds the button.
        loading.setMessage(QStringLiteral("Cannot reach your journal. Check your connection and try again."));
        QCOMPARE(visibleTexts(loading), (QStringList{QStringLiteral("Your journal could not be refreshed."),
                                                     QStringLiteral("Try again")}));
        QTest::mouseClick(findByText<QPushButton>(loading, QStringLiteral("Try again")), Qt::LeftButton);
        QCOMPARE(retries, 1);

        // Clearing the message has to bring back the loading text and take the button away again.
        loading.setMessage(std::nullopt);
        QCOMPARE(visibleTexts(loading), QStringList{QStringLiteral("Loading your journal\u2026")});
    }

    // A theme change re-polishes the window; the readouts keep their own size and the clock its width.
    void readoutsKeepTheirFontAcrossThemeChanges()
    {
        ControllerFixture fixture;
        auto clock = std::make_shared<ManualClock>();
        QWidget window;
        window.resize(1200, 200);
        // A child of the window, which deletes it. The bar is not a window of its own here, so the
        // theme change reaches it as part of a larger widget tree.
        auto *bar = new PdfStatusBar(fixture.controller(), false, {}, timingOn(clock), &window);
        bar->setGeometry(0, 100, 1200, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *label = bar->findChild<QLabel *>("clock");
        // A copy, so that the later theme changes cannot alter the value to compare with.
        const QFont before = label->font();
        applyJournalTheme(Brightness::dark);
        // Lets the queued style and layout events run before the next switch, so both changes
        // really reach the label.
        QCoreApplication::processEvents();
        applyJournalTheme(Brightness::light);
        QCoreApplication::processEvents();
        QCOMPARE(label->font().pixelSize(), before.pixelSize());
        // A label narrower than its size hint would cut off the clock text.
        QVERIFY(label->width() >= label->sizeHint().width());
    }

    void menuStaysInsideTheWindow()
    {
        QWidget window;
        window.resize(400, 300);
        auto *anchor = new QPushButton(QStringLiteral("A"), &window);
        // The button covers x 370 to 393 of a window 400 wide, so a menu starting at its left edge
        // would run past the window and has to be shifted left.
        anchor->setGeometry(370, 10, 24, 24); // at the right edge
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu menu;
        menu.addAction(QStringLiteral("Sign out of this rather long entry"));
        popupMenu(menu, *anchor, workspaceMenuStyle(AppPalette(false)));
        QTRY_VERIFY(menu.isVisible());
        // QRect::right() is the last pixel inside the rectangle, hence width - 1, which is 399
        // here.
        QCOMPARE(menu.geometry().right(), window.mapToGlobal(QPoint(window.width() - 1, 0)).x());
        QCOMPARE(menu.geometry().top(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    }

    void menuStyle_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void menuStyle()
    {
        QFETCH(bool, dark);
        const AppPalette palette(dark);
        const WorkspaceMenuStyle style = workspaceMenuStyle(palette);
        QCOMPARE(style.background, palette.surface());
        QCOMPARE(style.borderColor, palette.line());
        QCOMPARE(style.surfaceTint.alpha(), 0);
        QCOMPARE(style.elevation, 9);
        // Default QMargins are all zero: the menu style adds no padding of its own.
        QCOMPARE(style.padding, QMargins());
        QCOMPARE(style.cornerRadius, 10);
        QCOMPARE(style.borderWidth, 1);

        QWidget window;
        window.resize(400, 300);
        auto *anchor = new QPushButton(QStringLiteral("Brokers"), &window);
        // Far enough from the right edge for the menu to fit, so it opens unshifted with its top
        // left corner at the button's bottom left.
        anchor->move(40, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu menu;
        menu.addAction(QStringLiteral("Manage connection"));
        popupMenu(menu, *anchor, style);
        QTRY_VERIFY(menu.isVisible());
        QCOMPARE(menu.geometry().topLeft(), anchor->mapToGlobal(QPoint(0, anchor->height())));
        menu.close();
    }
};

// Supplies main() with the application object that the widgets and qGuiApp need. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestStatusBar)
#include "test_status_bar.moc"
