/*
 * Checks the widgets of the broker connection screens by building them and reading back their
 * labels, colours, sizes, callbacks and accessible names. Qt Test runs the private slots one after
 * another and feeds those with a _data partner one row at a time. The theme is shared by the whole
 * process, so it is set to light before the first test and put back after each one, because some
 * tests switch it to dark. The last test lays the widgets out in one window and saves an image per
 * theme, and is skipped when no folder is named.
 */
#include "connections/broker_guide_picture.h"
#include "connections/broker_mark.h"
#include "connections/broker_tile.h"
#include "connections/capture_setup_picture.h"
#include "connections/picture_row.h"
#include "connections/setup_pill.h"
#include "connections/setup_step.h"
#include "connections/trade_file_options.h"
#include "support/widget_helpers.h"
#include "ui/fonts.h"
#include "ui/page_storage.h"
#include "ui/palette.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// The order matters to the screenshots, which place the pictures in columns 0 to 5 in this order.
// Kinds that are not in the list are tested separately, as they fall back to another picture.
const QStringList kKinds = {
    "done", "mt5-detect", "coinbase-file", "coinbase-create", "coinbase-permissions", "mt5-login"};

// findChildren searches the whole tree below root and ignores visibility, so labels nested in rows
// and hidden labels are included. pillAndStep compares the list as a whole and so depends on its
// order; the picture tests ask only whether a text is contained.
QStringList labelTexts(const QWidget &root)
{
    QStringList texts;
    for (const QLabel *label : root.findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

// Where screenshots go when asked for (AMBREL_SCREENSHOTS names a folder); none otherwise.
QString screenshotFolder()
{
    // An unset variable gives a null string, which isEmpty() treats like an empty one, so the
    // screenshots test needs a single check for both.
    return qEnvironmentVariable("AMBREL_SCREENSHOTS");
}

} // namespace

class TestConnectionsViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, by its name, before the other slots. A failed check here stops the
    // whole run, which is wanted, since glyphs and sizes mean nothing without the app's fonts.
    void initTestCase()
    {
        QVERIFY(loadAppFonts());
        applyJournalTheme(Brightness::light);
    }
    // Runs after each test and each data row, also when a check has failed and left the test
    // early. Without it a test that ends in the dark theme would change the colours the next one
    // sees.
    void cleanup() { applyJournalTheme(Brightness::light); }

    void markIcons()
    {
        for (const char *icon : {"groups",
                                 "show_chart",
                                 "grid_view",
                                 "swap_horiz",
                                 "candlestick_chart",
                                 "north_east",
                                 "schedule",
                                 "upload_file",
                                 "check",
                                 "sync",
                                 "desktop_windows",
                                 "link",
                                 "description",
                                 "arrow_downward",
                                 "lock",
                                 "key",
                                 "add",
                                 "tune",
                                 "check_box",
                                 "check_box_outline_blank",
                                 "radio_button_checked",
                                 "login",
                                 "more_horiz",
                                 "account_tree",
                                 "folder_open"}) {
            // The name is passed as the failure message too, because the loop would otherwise not
            // tell which of the icons has no glyph.
            QVERIFY2(materialGlyph(QString::fromLatin1(icon)).has_value(), icon);
        }
    }

    void markColors_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("icon");
        // An empty icon name is the expected answer for this provider, not a gap in the row:
        // markColors compares it with iconFor like the other names.
        QTest::newRow("coinbase light") << "coinbase" << false << QColor(0x1652F0) << "";
        QTest::newRow("mt5 light") << "mt5" << false << QColor(0x16886A) << "groups";
        QTest::newRow("mt4 light") << "mt4" << false << QColor(0x4777BD) << "groups";
        QTest::newRow("ibkr light") << "ibkr" << false << QColor(0xD12A3D) << "show_chart";
        QTest::newRow("binance light") << "binance" << false << QColor(0x9B7300) << "grid_view";
        QTest::newRow("bybit light") << "bybit" << false << QColor(0x9B7300) << "swap_horiz";
        QTest::newRow("ctrader light") << "ctrader" << false << QColor(0xC13F4A) << "show_chart";
        // The default grey is one of the older fixed colours: the ink in the light theme.
        QTest::newRow("unknown light") << "metatrader5" << false << QColor(0x171814) << "candlestick_chart";
        QTest::newRow("tradingview light")
            << "tradingview" << false << QColor(0x171814) << "candlestick_chart";
        // Provider keys are matched with their case, so a capital C is an unknown provider and
        // gets the default colour and icon.
        QTest::newRow("case sensitive") << "Coinbase" << false << QColor(0x171814) << "candlestick_chart";
        // Dark: the lightness becomes 0.74, hue and saturation kept.
        QTest::newRow("coinbase dark")
            << "coinbase" << true
            << QColor::fromHslF(QColor(0x1652F0).hslHueF(), QColor(0x1652F0).hslSaturationF(), 0.74).toRgb()
            << "";
        // The dark default is derived from this grey and not from the light ink 0x171814. Its
        // channels 29, 29 and 31 give a saturation of 2/60, about 0.03, so at lightness 0.74 the
        // result is a light grey with a trace of blue.
        const QColor grey(0x1D1D1F);
        QTest::newRow("unknown dark")
            << "binance_us" << true << QColor::fromHslF(grey.hslHueF(), grey.hslSaturationF(), 0.74).toRgb()
            << "candlestick_chart";
    }

    void markColors()
    {
        QFETCH(QString, provider);
        QFETCH(bool, dark);
        QFETCH(QColor, color);
        QFETCH(QString, icon);
        // The palette is handed in, so the dark rows need no change of the application's theme.
        const QColor shown = BrokerMark::colorFor(provider, AppPalette(dark));
        // rgb() reduces both sides to 8 bits a channel. QColor's own comparison also looks at the
        // colour spec and at 16-bit channels, where colours computed by different routes through
        // HSL can differ while looking the same.
        QCOMPARE(shown.rgb(), color.rgb());
        QCOMPARE(BrokerMark::iconFor(provider), icon);
    }

    void markPaintsTintAndGlyph()
    {
        BrokerMark mark(QStringLiteral("mt5"), 44);
        QCOMPARE(mark.size(), QSize(44, 44));
        QImage image(44, 44, QImage::Format_ARGB32);
        // The alpha checks below read the paint directly, which works only because the image
        // starts fully transparent.
        image.fill(Qt::transparent);
        // Passing DrawChildren alone leaves out DrawWindowBackground, which is among the default
        // flags. With the window background painted, the corner would not stay transparent and the
        // tint's alpha could not be measured.
        mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Outside the glyph the square is the brand colour at 9 %; the glyph is at full strength.
        QCOMPARE(image.pixelColor(22, 2).alpha(), qRound(0.09 * 255));
        // The corner pixel is left unpainted, so the tinted shape does not fill the full 44 by 44
        // square.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        int solid = 0;
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 44; ++x)
                solid += image.pixelColor(x, y).alpha() == 255;
        // The tint has alpha 23 (0.09 × 255 = 22.95, rounded), so it cannot add to the count. More
        // than 40 opaque pixels out of 1936 therefore have to come from the glyph.
        QVERIFY(solid > 40);
    }

    void tileAnswersTapsAndAnnouncesItself_data()
    {
        QTest::addColumn<bool>("available");
        QTest::newRow("available") << true;
        QTest::newRow("not available") << false;
    }

    // Both rows expect the same results: a tile for a broker that is not available still reports
    // the tap, and it is left to the callback to decide what happens then.
    void tileAnswersTapsAndAnnouncesItself()
    {
        QFETCH(bool, available);
        int taps = 0;
        // The callback captures taps by reference. The counter is declared before the tile and so
        // outlives it.
        BrokerTile tile(QStringLiteral("coinbase"), QStringLiteral("Coinbase"),
                        QStringLiteral("Automatic · Spot"), available, [&taps] { ++taps; });
        tile.resize(212, 168);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        // The point lies well away from the centre at (106, 84), so the tap has to be answered by
        // the tile's surface and not just by its middle.
        QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(150, 140));
        QCOMPARE(taps, 1);
        QAccessibleInterface *announced = QAccessible::queryAccessibleInterface(&tile);
        QCOMPARE(announced->role(), QAccessible::Button);
        QCOMPARE(announced->text(QAccessible::Name), QStringLiteral("Coinbase. Automatic · Spot"));
        // No children are announced, so a screen reader meets one button whose name joins title
        // and subtitle, and does not read the inner labels a second time.
        QCOMPARE(announced->childCount(), 0);
        QVERIFY(tile.minimumHeight() >= 168);
    }

    void tradeFileChoice()
    {
        QList<bool> chosen;
        QWidget page;
        // The storage is put on the page before the options are added. The end of this test
        // deletes the options and expects their expanded state to come back, so that state has to
        // be kept outside the widget.
        new PageStorage(page);
        auto *layout = new QVBoxLayout(&page);
        auto *options = new TradeFileOptions([&chosen](bool mt5) { chosen.append(mt5); });
        layout->addWidget(options);
        page.show();
        auto *csv = page.findChild<QPushButton *>("chooseTradingViewCsv");
        auto *report = page.findChild<QPushButton *>("chooseMt5Report");
        // Both buttons exist while the section is collapsed and are merely hidden, which is why
        // findChild returns them before the header has been clicked.
        QVERIFY(csv && report);
        QVERIFY(!csv->isVisible());
        QVERIFY(!report->isVisible());
        QCOMPARE(csv->text(), QStringLiteral("TradingView CSV"));
        QCOMPARE(report->text(), QStringLiteral("MT5 report"));

        QTest::mouseClick(page.findChild<QToolButton *>("tradeFileOptionsHeader"), Qt::LeftButton);
        QVERIFY(options->isExpanded());
        QVERIFY(csv->isVisible());
        QTest::mouseClick(csv, Qt::LeftButton);
        QTest::mouseClick(report, Qt::LeftButton);
        QTest::mouseClick(report, Qt::LeftButton);
        // The callback gets false for the CSV button and true for the MT5 one. The second click on
        // the report reports true again, so the buttons act on each click and do not toggle.
        QCOMPARE(chosen, QList<bool>({false, true, true}));

        // A rebuilt choice on the same page opens as it was left.
        delete options;
        // The old buttons went with the deleted options, so csv and report must not be used from
        // here on; the last check looks the button up again.
        auto *rebuilt = new TradeFileOptions([](bool) {});
        layout->addWidget(rebuilt);
        // A widget added to a page that is already visible is otherwise shown only once the event
        // loop runs, and the checks below follow at once.
        rebuilt->show();
        QVERIFY(rebuilt->isExpanded());
        QVERIFY(rebuilt->findChild<QPushButton *>("chooseMt5Report")->isVisible());
    }

    void pictureCaptions()
    {
        for (const QString &kind : kKinds + QStringList{"something-else"}) {
            BrokerGuidePicture picture(kind);
            const bool captioned = labelTexts(picture).contains("Illustrated example");
            // Of the seven kinds just "done" goes without the caption. An unknown kind has it,
            // since it draws the sign-in card.
            QCOMPARE(captioned, kind != "done");
        }
    }

    void pictureTexts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("done") << "done" << QStringList{"Account linked", "First sync may take a moment"};
        QTest::newRow("mt5-detect") << "mt5-detect"
                                    << QStringList{"MT5 → Ambrel", "Find your signed-in account",
                                                   "Confirm & start syncing"};
        QTest::newRow("coinbase-file") << "coinbase-file" << QStringList{"Coinbase key.json", "Ambrel"};
        QTest::newRow("coinbase-create")
            << "coinbase-create"
            << QStringList{"Coinbase", "Secret API keys", "Create secret API key", "Advanced settings"};
        QTest::newRow("coinbase-permissions") << "coinbase-permissions"
                                              << QStringList{"Coinbase",
                                                             "Coinbase App & Advanced Trade",
                                                             "Portfolio: choose the one you trade in",
                                                             "View (read-only)",
                                                             "Trade",
                                                             "Transfer / Receive",
                                                             "ECDSA",
                                                             "Create → Download API key"};
        QTest::newRow("mt5-login") << "mt5-login" << QStringList{"MetaTrader 5",
                                                                 "File → Login to Trade Account",
                                                                 "Login",
                                                                 "Your account number",
                                                                 "Password",
                                                                 "••••••••",
                                                                 "Server",
                                                                 "Your broker’s server",
                                                                 "OK"};
        // The kind is not one of the known ones, so the fallback appears and names MetaTrader 5
        // although the kind begins with mt4. Two texts are enough to recognise the card.
        QTest::newRow("unknown draws the sign-in card")
            << "mt4-login" << QStringList{"MetaTrader 5", "File → Login to Trade Account"};
    }

    // Checks that the listed texts are present, not that they are the only ones, so a row may name
    // fewer labels than the picture shows.
    void pictureTexts()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, texts);
        BrokerGuidePicture picture(kind);
        const QStringList shown = labelTexts(picture);
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text));
    }

    void pictureHighlights()
    {
        BrokerGuidePicture picture(QStringLiteral("coinbase-create"));
        QList<bool> highlighted;
        for (const PictureRow *row : picture.findChildren<PictureRow *>())
            highlighted.append(row->highlighted());
        // Three rows are drawn and the middle one is marked. Comparing the whole list also catches
        // a row that is added, lost or moved.
        QCOMPARE(highlighted, QList<bool>({false, true, false}));
        const auto marks = picture.findChildren<BrokerMark *>();
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.front()->provider(), QStringLiteral("coinbase"));
        QCOMPARE(marks.front()->markSize(), 24.0);
        BrokerGuidePicture login(QStringLiteral("mt5-login"));
        QCOMPARE(login.findChild<BrokerMark *>()->provider(), QStringLiteral("mt5"));
    }

    void pictureInsetFollowsWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("inset");
        QTest::newRow("499") << 499 << 14;
        // 500 is the first width with the wide inset: 499 gives 14 and 500 gives 28. The row on
        // each side of the step fixes where it lies.
        QTest::newRow("500") << 500 << 28;
        QTest::newRow("800") << 800 << 28;
    }

    void pictureInsetFollowsWindow()
    {
        QFETCH(int, width);
        QFETCH(int, inset);
        // The picture is placed in a window because the width that counts is the window's, which
        // the test can set exactly.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *picture = new BrokerGuidePicture(QStringLiteral("done"));
        layout->addWidget(picture);
        window.resize(width, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(picture->inset(), inset);
        // The value the picture reports and the margin its layout uses are checked separately,
        // since updating one does not by itself update the other.
        QCOMPARE(picture->layout()->contentsMargins().left(), inset);
    }

    void captureTree_data()
    {
        QTest::addColumn<bool>("mt4");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("addOn");
        QTest::newRow("mt4") << true << "MT4 Navigator"
                             << "AmbrelMT4  →  drag to a chart";
        QTest::newRow("mt5") << false << "MT5 Navigator"
                             << "AmbrelCapture  →  drag to a chart";
    }

    void captureTree()
    {
        QFETCH(bool, mt4);
        QFETCH(QString, title);
        QFETCH(QString, addOn);
        CaptureSetupPicture picture(mt4);
        // The labels are found by object name, so renaming one in the widget makes findChild
        // return null here.
        QCOMPARE(picture.findChild<QLabel *>("navigatorTitle")->text(), title);
        QCOMPARE(picture.findChild<QLabel *>("captureAddOn")->text(), addOn);
        QVERIFY(labelTexts(picture).contains("⌄  Indicators"));
        QVERIFY(labelTexts(picture).contains("⌄  Ambrel"));
    }

    void pillAndStep()
    {
        SetupPill pill(QStringLiteral("LET’S CONNECT YOUR BROKER"), PaletteRole::accent);
        QCOMPARE(pill.shownColor(), AppPalette(false).accent());
        applyJournalTheme(Brightness::dark);
        // The pill was built under the light theme and is not rebuilt, so it has to resolve its
        // role again when the theme changes instead of keeping the first colour.
        QCOMPARE(pill.shownColor(), AppPalette(true).accent());
        // A fixed older colour maps onto its palette role.
        SetupPill fixed(QStringLiteral("X"), QColor(0x007AFF));
        // This pill was given a plain colour, yet it shows the dark theme's accent and not
        // 0x007AFF itself.
        QCOMPARE(fixed.shownColor(), AppPalette(true).accent());
        QCOMPARE(pill.font().letterSpacing(), 1.0);

        SetupStep step(QStringLiteral("01"), QStringLiteral("Export the correct report"),
                       QStringLiteral("Body."));
        // The step puts the word STEP before the number it is given: "01" becomes "STEP 01".
        // Number, title and body must come in this order.
        QCOMPARE(labelTexts(step), QStringList({"STEP 01", "Export the correct report", "Body."}));
    }

    void screenshots()
    {
        const QString folder = screenshotFolder();
        // QSKIP leaves the function, so an ordinary run creates neither folder nor window.
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        for (const bool dark : {false, true}) {
            // The theme is applied before the widgets are built, so that both images show widgets
            // created under the theme they are named after.
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            QWidget window;
            window.setObjectName("shotWindow");
            window.setAutoFillBackground(true);
            auto *grid = new QGridLayout(&window);
            int column = 0;
            for (const QString &kind : kKinds) {
                // The grid takes the pictures over as children of the window, which deletes them
                // at the end of each round of the loop.
                grid->addWidget(new BrokerGuidePicture(kind), 0, column++, Qt::AlignTop);
            }
            grid->addWidget(new CaptureSetupPicture(true), 1, 0, Qt::AlignTop);
            grid->addWidget(new CaptureSetupPicture(false), 1, 1, Qt::AlignTop);
            auto *step = new SetupStep(QStringLiteral("01"), QStringLiteral("Export the correct report"),
                                       QStringLiteral("In desktop MT5, open Toolbox → History."));
            // The step spans columns 2 and 3, which is why the pill after it starts in column 4.
            grid->addWidget(step, 1, 2, 1, 2, Qt::AlignTop);
            grid->addWidget(new SetupPill(QStringLiteral("LET’S CONNECT YOUR BROKER"), PaletteRole::accent),
                            1, 4);
            auto *marks = new QWidget;
            auto *markRow = new QHBoxLayout(marks);
            for (const char *provider :
                 {"coinbase", "mt5", "mt4", "ibkr", "binance", "bybit", "ctrader", "other"})
                markRow->addWidget(new BrokerMark(QString::fromLatin1(provider), 44));
            grid->addWidget(marks, 2, 0, 1, 3);
            auto *tiles = new QWidget;
            auto *tileRow = new QHBoxLayout(tiles);
            tileRow->addWidget(new BrokerTile("coinbase", "Coinbase", "Automatic · Spot", true, {}));
            tileRow->addWidget(new BrokerTile("mt5", "MetaTrader 5", "Automatic · Windows", true, {}));
            tileRow->addWidget(new BrokerTile("ibkr", "Interactive Brokers", "Coming soon", false, {}));
            grid->addWidget(tiles, 3, 0, 1, 4);
            auto *options = new TradeFileOptions([](bool) {});
            grid->addWidget(options, 2, 3, 1, 3);
            // Expanded here so that the image shows the buttons that are hidden while the section
            // is closed.
            options->setExpanded(true);
            window.resize(1900, 1150);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTest::qWait(50);
            const QString path =
                folder + (dark ? "/connections-views-dark.png" : "/connections-views-light.png");
            // save() picks the format from the .png ending and returns false when the file cannot
            // be written, so an unusable folder fails the test.
            QVERIFY(window.grab().save(path));
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included below the class.
QTEST_MAIN(TestConnectionsViews)
#include "test_connections_views.moc"
