/*
 * Drives the journal's small widgets and its notes scope as real Qt objects and checks what they
 * show. Painted tests render a badge into an image and compare pixels with a blend computed from
 * the palette, while label and detail tests read text, icons and laid-out geometry. Scope tests
 * build little widget trees, hang a store on one of them and watch a counting reader find it,
 * rebuild and lose it again. The theme is application-wide state, so each test function is
 * followed by a return to light, and the fonts must load before any test runs.
 */
#include "core/device_notes.h"
#include "core/formatting.h"
#include "journal/journal_format.h"
#include "journal/trade_notes_scope.h"
#include "journal/trade_views.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// Takes well-formed JSON holding an object; the parser throws on malformed text, which fails the
// test at the fixture rather than at a later comparison.
boost::json::object record(const QString &text)
{
    return boost::json::parse(text.toStdString()).as_object();
}

// A view that reads the scope the way the journal screens do and counts its rebuilds.
class Reader : public QWidget {
public:
    explicit Reader(QWidget *parent) : QWidget(parent) {}

    // Counts first and then asks for the store, so the count includes the test's own direct call:
    // after one manual call and one notification it stands at 2.
    void rebuild()
    {
        ++rebuilds;
        // One call both fetches the nearest store and signs this widget up for later rebuilds. It
        // runs again on every rebuild, so the scope has to keep a repeated sign-up from adding a
        // second connection.
        notes = TradeNotesScope::of(this, &Reader::rebuild);
    }

    int rebuilds = 0;
    DeviceNotes *notes = nullptr;
};

// The badge painted over a panel of the given brightness.
QImage paintedBadge(SideBadge &badge, Brightness brightness)
{
    // The theme goes first because polishing and the size hint depend on the style in force;
    // measuring earlier could size the badge for the previous theme.
    applyJournalTheme(brightness);
    badge.ensurePolished();
    badge.resize(badge.sizeHint());
    QImage image(badge.size(), QImage::Format_ARGB32);
    image.fill(AppPalette(brightness).surface());
    // Passing DrawChildren alone leaves out the widget's window background, so the surface colour
    // filled in above stays visible under the badge's translucent fill.
    badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Blends channel by channel, ignoring the alpha of both colours. With opacity 0.18, a top value of
// 0 over 255 gives 0 + 255 * 0.82 = 209.1, rounded to 209.
QColor over(QColor top, qreal opacity, const QColor &under)
{
    const auto mix = [opacity](int a, int b) { return qRound(a * opacity + b * (1 - opacity)); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

// Allows a difference of 2 per channel, since the painter's rounding in blending need not match
// the rounding used here. All three channels must agree.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

class TestTradeViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(loadAppFonts());
        applyJournalTheme(Brightness::light);
    }
    // Runs after every test function and data row, so a dark badge row can't leave its theme to
    // the test that follows.
    void cleanup() { applyJournalTheme(Brightness::light); }

    void badgeText_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLong");
        QTest::newRow("long") << "long"
                              << "Long" << true;
        QTest::newRow("short") << "short"
                               << "Short" << false;
        // Only the exact lower-case word counts as long. Everything else, including padded and
        // empty text, falls to the short side.
        QTest::newRow("capitals") << "LONG"
                                  << "Short" << false;
        QTest::newRow("title case") << "Long"
                                    << "Short" << false;
        QTest::newRow("padded") << " long"
                                << "Short" << false;
        QTest::newRow("empty") << ""
                               << "Short" << false;
    }

    void badgeText()
    {
        QFETCH(QString, direction);
        QFETCH(QString, text);
        QFETCH(bool, isLong);
        const SideBadge badge(direction);
        QCOMPARE(badge.text(), text);
        QCOMPARE(badge.isLong(), isLong);
    }

    void badgeColours_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("dark");
        QTest::newRow("long light") << "long" << false;
        QTest::newRow("long dark") << "long" << true;
        QTest::newRow("short light") << "short" << false;
        QTest::newRow("short dark") << "short" << true;
    }

    void badgeColours()
    {
        QFETCH(QString, direction);
        QFETCH(bool, dark);
        const Brightness brightness = dark ? Brightness::dark : Brightness::light;
        const AppPalette palette(brightness);
        const QColor side = direction == QLatin1String("long") ? palette.positive() : palette.negative();
        SideBadge badge(direction);
        const QImage image = paintedBadge(badge, brightness);

        // The fill is the side's colour at 18 % over the panel; the letters are the side's colour.
        const QColor fill = image.pixelColor(3, image.height() / 2);
        // The sample sits 3 pixels in from the left at half height, inside the fill but before the
        // letters begin.
        QVERIFY2(near(fill, over(side, 0.18, palette.surface())), qPrintable(fill.name()));
        bool lettersInSideColour = false;
        // Letter edges are smoothed into mixtures with the fill, so one matching pixel anywhere is
        // enough. The flag in the loop condition ends the outer loop once the inner one breaks.
        for (int y = 0; y < image.height() && !lettersInSideColour; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (near(image.pixelColor(x, y), side)) {
                    lettersInSideColour = true;
                    break;
                }
            }
        }
        QVERIFY(lettersInSideColour);
    }

    void sourceLabelShowsPlatformAndAccount()
    {
        const boost::json::object account =
            record(R"({"id":"acct-1","name":"MT5 · Swing","provider":"metatrader5"})");
        // The trade names a different provider from its account on purpose: the label must follow
        // the account matched by id, not the trade's own provider.
        const boost::json::object trade = record(R"({"account_id":"acct-1","provider":"coinbase"})");
        const TradeSourceLabel label({&account}, trade);
        // The short platform prefix in the account name is replaced by the full platform name, so
        // the platform isn't shown twice.
        QCOMPARE(label.text(), QStringLiteral("MetaTrader 5 · Swing"));
        QCOMPARE(label.toolTip(), label.text());
        QCOMPARE(label.iconName(), QStringLiteral("candlestick_chart"));
        QVERIFY(materialGlyph(label.iconName()));
    }

    void sourceLabelReadsTheControllersAccounts()
    {
        ControllerFixture fixture;
        QVERIFY(fixture.signIn());
        // Queued ahead of the refresh's own answers, so this refresh takes it.
        fixture.service().scriptOnce("GET", "/accounts", 200,
                                     R"([{"id":"acct-9","name":"MT4 - Swing","provider":"metatrader4"}])");
        fixture.scriptRefresh();
        test::waitFor(fixture.controller().refresh());
        // Confirms that the scripted list is the one the refresh stored; without it, a wrong label
        // below could come from missing accounts.
        QCOMPARE(fixture.controller().journalData().accounts().size(), std::size_t(1));

        const boost::json::object trade = record(R"({"account_id":"acct-9","provider":"coinbase"})");
        const TradeSourceLabel label(fixture.controller().journalData(), trade, 2);
        QCOMPARE(label.text(), QStringLiteral("MetaTrader 4 · Swing"));
        QCOMPARE(label.iconName(), tradeSource(fixture.controller().journalData(), trade).platformIcon);
        // A trade in the journal's compact form is labelled the same.
        const RecordDocument compact = recordDocumentOf(boost::json::value(trade));
        const TradeSourceLabel fromJournal(fixture.controller().journalData(), compact->as_object(), 2);
        QCOMPARE(fromJournal.text(), label.text());
        QCOMPARE(fromJournal.iconName(), label.iconName());
    }

    void sourceIconsExist_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("exchange") << "coinbase";
        QTest::newRow("terminal") << "metatrader4_bridge";
        QTest::newRow("other") << "binance";
    }

    void sourceIconsExist()
    {
        QFETCH(QString, provider);
        boost::json::object trade;
        trade["provider"] = provider.toStdString();
        const TradeSourceLabel label({}, trade);
        // With no accounts given and no account name in the trade, the broker's name is still
        // shown and the account part says it is unavailable.
        QCOMPARE(label.text(), brokerName(std::optional<QString>(provider)) + " · Account unavailable");
        QVERIFY2(materialGlyph(label.iconName()), qPrintable(label.iconName()));
    }

    void sourceLabelKeepsToItsLines_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("shown");
        QTest::newRow("one line") << 1 << 1;
        QTest::newRow("two lines") << 2 << 2;
        // Two lines is the ceiling whatever the caller asks: 5 is cut to 2, while 1 is kept as 1.
        QTest::newRow("more asked, two kept") << 5 << 2;
    }

    void sourceLabelKeepsToItsLines()
    {
        QFETCH(int, maxLines);
        QFETCH(int, shown);
        const boost::json::object trade = record(
            R"({"provider":"binance","account_name":"A very long account name that needs many lines to show in full"})");
        TradeSourceLabel label({}, trade, maxLines);
        // The narrow width forces wrapping, and the height leaves room for many lines, so the line
        // limit and not the space decides what is cut.
        label.resize(160, 200);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        auto *text = label.findChild<StyledText *>();
        QVERIFY(text);
        const QStringList lines = text->shownLines(text->width());
        QCOMPARE(lines.size(), shown);
        // The last visible line ends in an ellipsis character when text was cut, while the tool
        // tip checked below still carries the whole label.
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        QCOMPARE(label.toolTip(), label.text());
    }

    void detailLinesUpLabelAndValue()
    {
        QWidget panel;
        auto *layout = new QVBoxLayout(&panel);
        // Without margins the detail spans the full 400 pixels of the panel, which the width of
        // 400 - 110 = 290 for the value relies on.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *detail = new Detail(QStringLiteral("Broker position ID"), QStringLiteral("880123"), &panel);
        layout->addWidget(detail);
        // The stretch takes up the spare height; otherwise the detail could be stretched to the
        // panel's 100 pixels and the height check would fail.
        layout->addStretch();
        panel.resize(400, 100);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        QCOMPARE(detail->label(), QStringLiteral("Broker position ID"));
        QCOMPARE(detail->value(), QStringLiteral("880123"));
        const auto texts = detail->findChildren<StyledText *>();
        QCOMPARE(texts.size(), 2);
        // Tells the two texts apart by content, so the test doesn't depend on the order in which
        // the children were created.
        StyledText *label = texts[0]->text() == detail->label() ? texts[0] : texts[1];
        StyledText *value = label == texts[0] ? texts[1] : texts[0];
        QCOMPARE(label->width(), 110);
        QCOMPARE(value->x(), 110);
        QCOMPARE(value->width(), 400 - 110);
        QCOMPARE(label->y(), 7);
        QCOMPARE(value->y(), 7);
        // The row is as tall as its taller text plus 7 pixels above and 7 below.
        QCOMPARE(detail->height(), qMax(label->height(), value->height()) + 14);
        QCOMPARE(label->property("tone").toString(), QStringLiteral("muted"));
    }

    void scopeIsFoundFromNestedViews()
    {
        QTemporaryDir folder;
        // Declared before the window, so the store outlives the widgets and the scope when the
        // test's locals are destroyed in reverse order.
        DeviceNotes notes(folder.path());
        QWidget window;
        auto *workspace = new QWidget(&window);
        auto *page = new QWidget(workspace);
        auto *row = new QWidget(page);
        new TradeNotesScope(&notes, *workspace);

        QCOMPARE(TradeNotesScope::of(row), &notes);
        QCOMPARE(TradeNotesScope::of(workspace), &notes);
        // The lookup climbs from a widget towards its ancestors: the window lies above the
        // workspace and its new child beside it, so neither finds the store.
        QCOMPARE(TradeNotesScope::of(&window), nullptr);
        QCOMPARE(TradeNotesScope::of(new QWidget(&window)), nullptr);
        QCOMPARE(TradeNotesScope::of(nullptr), nullptr);
    }

    void nearestScopeWins()
    {
        QTemporaryDir folder;
        DeviceNotes outerNotes(folder.path());
        DeviceNotes innerNotes(folder.path());
        QWidget window;
        auto *inner = new QWidget(&window);
        auto *view = new QWidget(inner);
        new TradeNotesScope(&outerNotes, window);
        new TradeNotesScope(&innerNotes, *inner);
        // Both scopes lie on the path upwards from the view, and the climb stops at the first, so
        // the inner store hides the outer one.
        QCOMPARE(TradeNotesScope::of(view), &innerNotes);
        QCOMPARE(TradeNotesScope::of(&window), &outerNotes);
    }

    void scopeWithoutStoreHandsDownNone()
    {
        QWidget window;
        auto *reader = new Reader(new QWidget(&window));
        auto *scope = new TradeNotesScope(nullptr, window);
        reader->rebuild();
        QCOMPARE(reader->notes, nullptr);
        QCOMPARE(scope->notes(), nullptr);
        // Setting none again is no replacement.
        scope->setNotes(nullptr);
        // Still the single direct call: a store replaced by the same value must not rebuild the
        // readers.
        QCOMPARE(reader->rebuilds, 1);
    }

    void readersRebuildWhenTheStoreNotifies()
    {
        QTemporaryDir folder;
        DeviceNotes notes(folder.path());
        QWidget window;
        new TradeNotesScope(&notes, window);
        auto *reader = new Reader(new QWidget(&window));
        reader->rebuild();
        QCOMPARE(reader->notes, &notes);

        // Each rebuild asks again; the connection stays one.
        test::waitFor(notes.refresh());
        // The count rises by exactly one per refresh. If each rebuild added a connection, the
        // second refresh would call the reader twice and the count would pass 3.
        QCOMPARE(reader->rebuilds, 2);
        test::waitFor(notes.refresh());
        QCOMPARE(reader->rebuilds, 3);
    }

    void readersRebuildWhenTheStoreIsReplaced()
    {
        QTemporaryDir folder;
        DeviceNotes first(folder.path());
        // Held by a pointer so that the test can destroy this store while the scope still hands it
        // out.
        auto second = std::make_unique<DeviceNotes>(folder.path());
        QWidget window;
        auto *scope = new TradeNotesScope(&first, window);
        auto *reader = new Reader(new QWidget(&window));
        reader->rebuild();

        scope->setNotes(second.get());
        // Replacing the store rebuilds the readers at once, without waiting for the new store to
        // notify.
        QCOMPARE(reader->rebuilds, 2);
        QCOMPARE(reader->notes, second.get());

        // The old store no longer reaches the readers; the new one does.
        test::waitFor(first.refresh());
        QCOMPARE(reader->rebuilds, 2);
        test::waitFor(second->refresh());
        QCOMPARE(reader->rebuilds, 3);

        // A store that goes away leaves none behind.
        second.reset();
        // Destroying the store is itself a change: the reader is rebuilt once more and finds null
        // instead of a dangling pointer.
        QCOMPARE(reader->rebuilds, 4);
        QCOMPARE(reader->notes, nullptr);
        QCOMPARE(scope->notes(), nullptr);
    }

    void readerGoneStopsRebuilds()
    {
        QTemporaryDir folder;
        DeviceNotes notes(folder.path());
        QWidget window;
        new TradeNotesScope(&notes, window);
        auto *reader = new Reader(&window);
        reader->rebuild();
        // Deleting a child also takes it out of the window's child list, so the window won't
        // delete it a second time.
        delete reader;
        // A connection that outlived the reader would call into a destroyed object here; the scope
        // itself must go on serving the store.
        test::waitFor(notes.refresh());
        QCOMPARE(TradeNotesScope::of(&window), &notes);
    }
};

QTEST_MAIN(TestTradeViews)
#include "test_trade_views.moc"
