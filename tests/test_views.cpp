/*
 * Exercises the shared widgets: wrapped labels, the data grid, length-limited fields, notices, the
 * drawn mark, panels and dialogs. A typical case builds a widget, drives it with a resize, a click
 * or a key, and compares the outcome with a value worked out separately, for example by
 * wrappedLines, QFontMetricsF or a painted image. The theme and the text measures are shared by
 * the whole process, so a case that switches the theme ends by setting light again, and cases that
 * count shaping compare differences, not totals. Dialog cases hold the task, answer the open
 * dialog, then wait for the task's result.
 */
#include "core/json.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/auth_field.h"
#include "ui/canvas_background.h"
#include "ui/data_grid.h"
#include "ui/details_list.h"
#include "ui/dialogs.h"
#include "ui/empty_panel.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/journal_mark.h"
#include "ui/note_text_field.h"
#include "ui/notice.h"
#include "ui/overview_panel_heading.h"
#include "ui/queued_once.h"
#include "ui/section_load_error.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// Bad JSON, or JSON that is not an object, throws here, so a typo in a literal fails the case
// instead of giving an empty row. The object is returned by value because the parsed value it
// belongs to ends with the statement.
boost::json::object record(const char *text)
{
    return boost::json::parse(text).as_object();
}

// Asks the model, not the header view, so the titles come in the model's column order even if
// sections were moved on screen.
QStringList headerTitles(const QTableView &table)
{
    QStringList titles;
    for (int column = 0; column < table.model()->columnCount(); ++column) {
        titles.append(table.model()->headerData(column, Qt::Horizontal).toString());
    }
    return titles;
}

// Dialogs are looked up as children of the window, at any depth. A dialog that was closed but not
// yet deleted is still a child, so only visible ones count. With several open the last one found
// wins; with none the result is null, which callers check before using it.
QDialog *openDialog(QWidget &window)
{
    QDialog *dialog = nullptr;
    for (QDialog *candidate : window.findChildren<QDialog *>()) {
        if (candidate->isVisible()) dialog = candidate;
    }
    return dialog;
}

// The transparent fill matters twice: a new QImage holds undefined pixels, and the mark's rounded
// corners can only be told from its square if what lies outside them has alpha 0. The image side
// is cut to whole pixels while the painter gets the length as given, so pass whole lengths.
QImage paintedMark(qreal length)
{
    QImage image(QSize{int(length), int(length)}, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AmbrelMarkPainter::paint(painter, QSizeF(length, length));
    return image;
}

// Whether anything besides the background was painted.
bool hasInk(const QImage &image)
{
    // The top-left pixel stands for the background, so an image of one flat colour has no ink
    // whatever that colour is. An empty image has none either, as the loops never run.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0)) return true;
    return false;
}

// The label's lines painted as text in their line boxes, each aligned as the label is.
QImage drawnLines(const StyledText &text)
{
    QPixmap pixmap(text.size());
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is read back as an image.
        QPainter painter(&pixmap);
        painter.fillRect(pixmap.rect(), text.palette().color(text.backgroundRole()));
        painter.setFont(text.font());
        painter.setPen(text.palette().color(QPalette::Active, text.foregroundRole()));
        const QFontMetricsF metrics(text.font());
        // The line height is a factor on the pixel size, so it needs a font sized in pixels. For a
        // font sized in points pixelSize() is -1, the spacing turns negative, and the qMax calls
        // below fall back to the height of the font itself.
        const qreal spacing = textStyle(TextRole::bodyMedium).lineHeight * text.font().pixelSize();
        const QRect area = text.contentsRect();
        // Centres the glyphs in the first line box. With a font 16 high and a spacing of 20 the
        // box is 20 high and the text starts (20 - 16) / 2 = 2 below its top. Each later line
        // moves down by a whole box, so the same offset carries on.
        qreal top = area.top() + (qMax(metrics.height(), spacing) - metrics.height()) / 2;
        for (const QString &line : text.shownLines(text.width())) {
            // Only the horizontal part of the label's alignment is passed on. The vertical
            // position is already in top, and a vertical flag from the label would shift the text
            // a second time.
            painter.drawText(QRectF(area.left(), top, area.width(), metrics.height()),
                             int((text.alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop), line);
            top += qMax(metrics.height(), spacing);
        }
    }
    return pixmap.toImage();
}

} // namespace

// Cases run one after another in one process, in the order they are declared, so whatever a case
// leaves in the theme or in the shared text measures is there for the next. Cases that need
// unmeasured text therefore use words of their own.
class TestViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyParagraphIsOneBlankLine()
    {
        StyledText text(QStringLiteral("First\n\nSecond"));
        // Each newline ends one paragraph and starts another, even an empty one. Two in a row give
        // a blank line between, and one at the end gives a blank last line, so "One\n" is two
        // lines high, not one.
        QCOMPARE(text.shownLines(400), QStringList({"First", "", "Second"}));
        QCOMPARE(StyledText(QStringLiteral("One\n")).shownLines(400), QStringList({"One", ""}));
    }

    // Qt Test finds this slot by its name and runs it before the others, wherever it stands in the
    // class. The cases that compare fixed colours without choosing a theme count on the light one
    // set here.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    // Layouts are kept per width, and a change of text, font, line limit or margins is laid out anew.
    void textLayoutFollowsItsChanges()
    {
        StyledText text(QStringLiteral("alpha beta gamma delta"));
        // The wide lines and height are asked for first, then the narrow ones, then the wide ones
        // again. If the label kept one layout without noting its width, the second wide answer
        // would be the narrow one.
        const QStringList wide = text.shownLines(2000);
        QCOMPARE(wide, QStringList({"alpha beta gamma delta"}));
        const int wideHeight = text.heightForWidth(2000);
        const QStringList narrow = text.shownLines(60);
        QVERIFY(narrow.size() > 1);
        QCOMPARE(text.shownLines(2000), wide); // both widths kept, neither mixed up
        QCOMPARE(text.heightForWidth(2000), wideHeight);

        // Both widths have been laid out by now, so both must forget the old words; checking only
        // one would miss a layout left behind for the other.
        text.setText(QStringLiteral("omega"));
        QCOMPARE(text.shownLines(60), QStringList({"omega"}));
        QCOMPARE(text.shownLines(2000), QStringList({"omega"}));
        const int omegaWidth = text.sizeHint().width();

        QFont larger = text.font();
        // pixelSize() is -1 when the font is sized in points, and multiplying that would give an
        // invalid size, hence the fixed 40 for that case.
        larger.setPixelSize(text.font().pixelSize() > 0 ? text.font().pixelSize() * 3 : 40);
        text.setFont(larger);
        QVERIFY(text.sizeHint().width() > omegaWidth);

        text.setText(QStringLiteral("one two three four five six seven eight nine ten"));
        const qsizetype unlimited = text.shownLines(120).size();
        QVERIFY(unlimited > 2);
        text.setMaxLines(2);
        QCOMPARE(text.shownLines(120).size(), 2);
        // Zero means no limit. Going back to it must bring back the full line count, so the
        // two-line cut may not replace the kept full layout.
        text.setMaxLines(0);
        QCOMPARE(text.shownLines(120).size(), unlimited);

        const int before = text.heightForWidth(120);
        text.setContentsMargins(0, 0, 60, 0); // the same width leaves less room for the text
        QVERIFY(text.heightForWidth(120) > before);
    }

    // A label dragged to another width paints what a label made at that width paints, and what
    // painting its lines with QPainter::drawText in their line boxes would.
    void paintedTextFollowsAResize_data()
    {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("left") << int(Qt::AlignLeft) << 0;
        QTest::newRow("right") << int(Qt::AlignRight) << 0;
        QTest::newRow("centre") << int(Qt::AlignHCenter) << 0;
        QTest::newRow("cut to two lines") << int(Qt::AlignLeft) << 2;
    }
    void paintedTextFollowsAResize()
    {
        QFETCH(int, alignment);
        QFETCH(int, maxLines);
        const QString words =
            QStringLiteral("Entered on the retest of the opening range, scaled out into the close");
        // Builds the reference label from scratch at a given width. The line limit has to be set
        // before heightForWidth is asked, since it decides how many lines the height covers;
        // otherwise the label would be sized for the uncut text.
        const auto made = [&](int width) {
            auto text = std::make_unique<StyledText>(words, TextRole::bodyMedium);
            text->setAlignment(Qt::Alignment(alignment));
            text->setMaxLines(maxLines);
            text->resize(width, text->heightForWidth(width));
            return text;
        };
        auto dragged = made(420);
        const QImage wide = dragged->grab().toImage();
        // Two steps narrower, then back to the starting width. The last step is the one where a
        // layout kept from the start can be used again, and the check after the loop compares it
        // with the very first picture.
        for (const int width : {300, 170, 420}) {
            dragged->resize(width, dragged->heightForWidth(width));
            const QImage shown = dragged->grab().toImage();
            QVERIFY(hasInk(shown));
            QCOMPARE(shown, made(width)->grab().toImage());
            // Two QImages of different formats are unequal even when their pixels match, so the
            // reference is converted to the format the grab delivered.
            QCOMPARE(shown, drawnLines(*dragged).convertToFormat(shown.format()));
        }
        QCOMPARE(dragged->grab().toImage(), wide);
    }

    // An icon drawn once at a size is handed out again, in its role's colour of the theme shown.
    void iconPixmapsAreKeptPerColour()
    {
        // The icon is made with a palette role rather than a colour, and this one object is used
        // through both theme changes below, so the colour has to be looked up when a pixmap is
        // asked for.
        const QIcon icon = materialIcon(QStringLiteral("menu_book"), PaletteRole::accent);
        const QPixmap light = icon.pixmap(24);
        QVERIFY(hasInk(light.toImage()));
        // Equal cache keys mean the very same pixmap was handed out; a fresh drawing with
        // identical pixels would have another key. The size must count as well, so 32 may not
        // answer with the pixmap of 24.
        QCOMPARE(icon.pixmap(24).cacheKey(), light.cacheKey());
        QVERIFY(icon.pixmap(32).cacheKey() != light.cacheKey());
        QVERIFY(icon.pixmap(24, QIcon::Disabled).toImage() != light.toImage());

        applyJournalTheme(Brightness::dark);
        const QPixmap dark = icon.pixmap(24);
        applyJournalTheme(Brightness::light);
        QVERIFY(dark.toImage() != light.toImage());
        // Here only pixels are compared, not cache keys, so a pixmap drawn again in the light
        // colour passes as well as one kept from before.
        QCOMPARE(icon.pixmap(24).toImage(), light.toImage());
    }

    // Whatever the width, a label shows the lines a text layout makes there, a text that fits on
    // one line included, at the widths around its own.
    void linesAreThoseOfALayoutAtEachWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("words") << "Net result this month" << 0;
        QTest::newRow("spaces around") << "  Win rate  " << 0;
        QTest::newRow("spaces, one line allowed") << "  Win rate  " << 1;
        QTest::newRow("two lines allowed") << "Scaled out into the close of the session" << 2;
        QTest::newRow("paragraphs") << "First\nSecond line" << 0;
        QTest::newRow("one long word") << "EURUSD.pro-account" << 0;
    }
    void linesAreThoseOfALayoutAtEachWidth()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        StyledText label(text, TextRole::bodyMedium);
        label.setMaxLines(maxLines);
        const QFont font = label.font();
        // The width at which no paragraph needs wrapping: the widest of them, as each newline
        // starts a line of its own.
        qreal natural = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            natural = qMax(natural, QFontMetricsF(font).horizontalAdvance(line));
        // Steps through each whole pixel around the point where one line turns into two, because a
        // shortcut for texts that fit is most likely to differ from the real layout by a rounding
        // there. For a natural width of 120.4 it runs from 121 + 6 = 127 down to 120 - 6 = 114.
        // The second condition keeps very short texts from reaching zero or negative widths.
        for (int width = qCeil(natural) + 6; width >= qFloor(natural) - 6 && width > 0; --width)
            QCOMPARE(label.shownLines(width), wrappedLines(text, font, width, maxLines));
        QCOMPARE(label.shownLines(40), wrappedLines(text, font, 40, maxLines));
    }

    // A text that fits on one line is not laid out again at each width a resize passes through.
    void oneLineTextsAreMeasuredOnce()
    {
        StyledText label(QStringLiteral("Average win"), TextRole::bodyMedium);
        QCOMPARE(label.shownLines(400), QStringList{QStringLiteral("Average win")});
        // The first call above did the measuring. From here the byte count may not move, although
        // the loop asks for 28 further widths, from 390 down to 201; a layout stored for any of
        // them would raise it.
        const qsizetype measured = measuredTextBytes();
        for (int width = 390; width > 200; width -= 7)
            QCOMPARE(label.shownLines(width), QStringList{QStringLiteral("Average win")});
        QCOMPARE(measuredTextBytes(), measured);
        // A text that wraps is laid out, and kept, at a width it was not laid out at before.
        StyledText wrapped(QStringLiteral("one two three four five six seven eight nine ten eleven"));
        // No other case shows this text, so the shared measures cannot hold it yet and the byte
        // count has to grow.
        QVERIFY(wrapped.shownLines(97).size() > 1);
        QVERIFY(measuredTextBytes() > measured);
    }

    // Repaints at a width the label has laid out shape nothing again; a new width or text does.
    void repaintsReuseShapedLines()
    {
        StyledText text(QStringLiteral("one two three four five six seven eight nine ten"));
        text.resize(120, text.heightForWidth(120));
        // Asking for the lines before the count is read separates the two kinds of work: breaking
        // the text into lines is done here, shaping them for painting is left to the grab.
        const qsizetype lines = text.shownLines(120).size();
        QVERIFY(lines > 2);
        // The count runs on for all labels and is not reset between cases, so each step below
        // takes a new starting value and looks only at the difference.
        qsizetype before = StyledText::preparedLines();
        text.grab();
        QCOMPARE(StyledText::preparedLines() - before, lines);
        before = StyledText::preparedLines();
        // Three more paints at an unchanged width, each of which must draw from the lines shaped
        // by the first.
        for (int repaint = 0; repaint < 3; ++repaint)
            text.grab();
        QCOMPARE(StyledText::preparedLines(), before);

        text.resize(2000, text.heightForWidth(2000));
        text.grab();
        // At 2000 all ten words fit on one line, a line not painted before, so exactly one is
        // shaped.
        QCOMPARE(StyledText::preparedLines() - before, 1);
        before = StyledText::preparedLines();
        text.resize(1900, text.heightForWidth(1900)); // the same one line at another width
        text.grab();
        QCOMPARE(StyledText::preparedLines(), before);
        // The starting value is not taken again after the step to 1900, so the check that follows
        // covers both resizes: neither the repeated single line nor the return to 120 may shape
        // anything.
        text.resize(120, text.heightForWidth(120)); // a width still kept
        text.grab();
        QCOMPARE(StyledText::preparedLines(), before);

        // The label is still 120 wide and "omega" is one line there, so new text costs one more
        // shaping.
        text.setText(QStringLiteral("omega"));
        text.grab();
        QCOMPARE(StyledText::preparedLines() - before, 1);
    }

    // What one label measured serves the next label with the same text and font; another font or
    // line limit is measured for itself.
    void measuredTextIsSharedOnlyWhenAlike()
    {
        const QString words = QStringLiteral("one two three four five six seven eight nine ten");
        StyledText first(words);
        const QStringList lines = first.shownLines(120);
        QVERIFY(lines.size() > 2);
        // This label has never been laid out, so its lines and size hint may come from what the
        // first one measured, and they must be equal to it in either case.
        StyledText second(words);
        QCOMPARE(second.shownLines(120), lines);
        QCOMPARE(second.sizeHint(), first.sizeHint());

        StyledText larger(words);
        QFont font = larger.font();
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 30);
        larger.setFont(font);
        // Twice the font size at the same 120 pixels needs more lines. An answer taken from the
        // smaller font would have the same number.
        QVERIFY(larger.shownLines(120).size() > lines.size());
        QVERIFY(larger.sizeHint().width() > first.sizeHint().width());

        StyledText limited(words);
        limited.setMaxLines(2);
        QCOMPARE(limited.shownLines(120).size(), 2);
        // A fresh label without a limit, asked right after the limited one with the same text,
        // font and width. If the line limit were not told apart, it would be given the two cut
        // lines.
        QCOMPARE(StyledText(words).shownLines(120), lines);
    }

    // A cut text ends after a whole word, separators dropped; a word too wide alone is cut within.
    void elisionKeepsWholeWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fits");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fits") << "Paper Lab"
                              << "Paper Lab"
                              << "Paper Lab";
        // Room is made for "TradingView Pa" and the ellipsis, so a plain cut would end inside
        // "Paper". The unfinished word goes, and so does the space before it, leaving
        // "TradingView" with the ellipsis directly behind.
        QTest::newRow("mid-word") << "TradingView Paper Lab"
                                  << "TradingView Pa"
                                  << "TradingView\u2026";
        // Once the unfinished last word is gone the middle dot would stand at the end with nothing
        // after it, so it is dropped together with the spaces around it.
        QTest::newRow("separator") << "TradingView \u00b7 Paper"
                                   << "TradingView \u00b7 P"
                                   << "TradingView\u2026";
        // A hyphen is a place to cut as well: the part before it stays whole, and the hyphen goes
        // with the unfinished part after it.
        QTest::newRow("dash") << "MT5 5012345 \u00b7 MetaQuotes-Demo"
                              << "MT5 5012345 \u00b7 MetaQuotes-D"
                              << "MT5 5012345 \u00b7 MetaQuotes\u2026";
        // There is no earlier word to fall back to. The empty last column tells the test to expect
        // what QFontMetricsF::elidedText gives, a cut inside the word.
        QTest::newRow("one word") << "TradingViewPaper"
                                  << "TradingVie"
                                  << "";
    }

    void elisionKeepsWholeWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, fits);
        QFETCH(QString, shown);
        const QFontMetricsF metrics(appFont(13));
        // Room for `fits` and its ellipsis.
        const qreal width = metrics.horizontalAdvance(fits + QChar(0x2026)) + 0.5;
        const QString cut = elidedAtWord(text, metrics, width);
        // Holds for each row, whichever way the text was cut: the result may never be wider than
        // the room it was given.
        QVERIFY(metrics.horizontalAdvance(cut) <= width);
        if (shown.isEmpty())
            QCOMPARE(cut, metrics.elidedText(text, Qt::ElideRight, width));
        else
            QCOMPARE(cut, shown);
        // The label's last allowed line is cut the same way.
        if (!shown.isEmpty()) QCOMPARE(wrappedLines(text, appFont(13), width, 1), QStringList{shown});
    }

    // The shared measures keep at most their bytes' worth however many long texts are shown, and a
    // text dropped from them measures the same when shown again.
    void measuredTextBoundedByBytes()
    {
        // The leading number makes each text different, so none can share the measures of another.
        // " note" repeated 4,000 times is 20,000 characters, or 40 KB at two bytes each; the
        // wrapped lines hold about as much again.
        const auto longText = [](int index) {
            return QString::number(index) + QStringLiteral(" note").repeated(4'000);
        };
        // Text 0 is measured first and not touched during the loop. It is the one shown longest
        // ago, and the last check asks for it again.
        const QStringList firstLines = StyledText(longText(0)).shownLines(300);
        QVERIFY(firstLines.size() > 10);
        // Each text, its lines and its widest line take about 80 KB: far past the bounds together.
        for (int index = 1; index <= 120; ++index) {
            StyledText text(longText(index));
            QVERIFY(text.heightForWidth(300) > 0);
            QVERIFY(text.sizeHint().width() > 0);
            // Checked after each text rather than once at the end, so the bound also has to hold
            // while old entries are making room for new ones.
            QVERIFY(measuredTextBytes() <= kMeasuredLinesBytes + kMeasuredWidthsBytes);
        }
        // Guards the other side: measures that kept nothing, or threw everything away on reaching
        // the bound, could stay under it too. After some 120 × 80 KB, about 9.6 MB, more than half
        // of the lines' share has to be in use.
        QVERIFY(measuredTextBytes() > kMeasuredLinesBytes / 2);
        QCOMPARE(StyledText(longText(0)).shownLines(300), firstLines);
    }

    void gridColumnsFollowTheMapOrder()
    {
        // The order here matches neither the order of the keys in the rows nor the alphabet, so a
        // grid that took its columns from the data would show. The key "extra" has no column and
        // therefore does not appear.
        const GridColumns columns{{"status", "Status"}, {"id", "ID"}, {"created_at", "Created"}};
        DataGrid grid({record(R"({"id": 7, "created_at": "2024-03-05", "status": "ok", "extra": 1})"),
                       record(R"({"status": null})")},
                      columns);
        QVERIFY(grid.table());
        QCOMPARE(headerTitles(*grid.table()), QStringList({"Status", "ID", "Created"}));
        const QAbstractItemModel *model = grid.table()->model();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, 0).data().toString(), "ok");
        QCOMPARE(model->index(0, 1).data().toString(), "7");
        QCOMPARE(model->index(0, 2).data().toString(), "2024-03-05");
        // A null value and a key the row does not have both read "Unavailable", so a cell does not
        // show which of the two it was.
        QCOMPARE(model->index(1, 0).data().toString(), "Unavailable");
        QCOMPARE(model->index(1, 1).data().toString(), "Unavailable"); // missing key
        QVERIFY(!findByText<QLabel>(grid, DataGrid::kEmptyText));
    }

    void emptyGridShowsOnlyItsText()
    {
        DataGrid grid({}, {{"a", "A"}, {"b", "B"}});
        // Without rows at the start there is no table to be had, so code using table() has to
        // allow for null. The same text appears whether or not any columns are given.
        QCOMPARE(grid.table(), nullptr);
        QCOMPARE(visibleTexts(grid), QStringList({"No records to display."}));
        DataGrid noColumns({}, {});
        QCOMPARE(visibleTexts(noColumns), QStringList({"No records to display."}));
    }

    void longCellsStopAtFourLines()
    {
        // Sixty items joined into one cell make a text far longer than four lines of the widest
        // cell allowed, which gives the limit something to cut.
        boost::json::array items;
        for (int i = 0; i < 60; ++i)
            items.emplace_back("item number " + std::to_string(i));
        boost::json::object row;
        row["tags"] = items;
        row["id"] = 1;
        DataGrid grid({row}, {{"tags", "Tags"}, {"id", "ID"}});
        grid.resize(900, 400);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        // "item number 0" is 13 characters, the separator 3 and "item number 1" another 13; the
        // space that starts the next separator makes 30.
        QCOMPARE(grid.cellText(0, 0).left(30), "item number 0 · item number 1 ");
        const QFont font = grid.table()->font();
        // Wraps the cell's text at the width limit, in the table's font, to check the cut itself:
        // four lines, the last one ending in the ellipsis. The checks on the real column and row
        // follow separately.
        const QStringList lines =
            wrappedLines(grid.cellText(0, 0), font, DataGrid::kMaxCellWidth, DataGrid::kMaxLines);
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.back().endsWith(QChar(0x2026)));
        // The column is no wider than the cell limit and its paddings.
        QVERIFY(grid.table()->columnWidth(0) <=
                DataGrid::kMaxCellWidth + metrics::kTableHorizontalMargin + metrics::kTableColumnSpacing / 2);
        // An upper bound on the row for four lines. With a 14 px font it is 4 × 1.45 × 14 + 20 =
        // 101.2, while five lines at that height would take 101.5 before any padding. The font
        // must be sized in pixels, or pixelSize() is -1 and the bound makes no sense.
        QVERIFY(grid.table()->rowHeight(0) < 4 * 1.45 * font.pixelSize() + 2 * 8 + 4);
    }

    // A long grid measures the rows in view and those scrolled into view, never every row, and a
    // measured row is as high as its wrapped cells.
    void longGridMeasuresOnlyShownRows()
    {
        std::string longNote;
        for (int i = 0; i < 60; ++i)
            longNote += "word" + std::to_string(i) + " ";
        std::vector<boost::json::object> rows;
        constexpr int kRows = 20000;
        for (int i = 0; i < kRows; ++i) {
            boost::json::object row;
            row["id"] = i;
            // Rows 0, 5, 10 and so on carry the long note. The rows checked below rely on this: 0,
            // kRows - 5 = 19995 and kRows / 2 = 10000 are long, 1 and 19999 are short.
            row["note"] = i % 5 == 0 ? longNote : std::string("short");
            rows.push_back(std::move(row));
        }
        DataGrid grid(std::move(rows), {{"id", "ID"}, {"note", "Note"}});
        grid.resize(900, 700);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTableView *table = grid.table();
        QCOMPARE(table->model()->rowCount(), kRows);
        // The table has to stay within the window and scroll inside it. A table grown to the
        // height of its rows would have all of them in view and would measure all 20,000.
        QVERIFY(table->height() <= 700);
        const int shownAtFirst = grid.measuredRows();
        QVERIFY(shownAtFirst > 0);
        // A loose ceiling for a window 700 pixels high: it allows for different fonts and some
        // rows beyond the edge, yet is far below the row count.
        QVERIFY(shownAtFirst < 40);
        QCOMPARE(table->rowHeight(1), metrics::kTableRowMinHeight);
        QVERIFY(table->rowHeight(0) > metrics::kTableRowMinHeight); // four lines of the long note

        table->scrollToBottom();
        // Rows that scrolled into view may be measured only once the pending events have run, so
        // these come before the counts and heights are read.
        QCoreApplication::processEvents();
        // Jumping to the end may add about one more screen of rows, not those passed over on the
        // way. If 20 rows were measured at first, the total has to stay below 2 × 20 + 10 = 50.
        QVERIFY(grid.measuredRows() < 2 * shownAtFirst + 10);
        QVERIFY(table->rowHeight(kRows - 5) > metrics::kTableRowMinHeight);
        QCOMPARE(table->rowHeight(kRows - 1), metrics::kTableRowMinHeight);
        // A long row never shown keeps the one-line height until it is.
        QCOMPARE(table->rowHeight(kRows / 2), metrics::kTableRowMinHeight);
    }

    // New rows of the same ids replace the cells in place: the grid keeps its table, its scroll
    // position and its current cell; other ids start afresh.
    void gridTakesNewRowsInPlace_data()
    {
        QTest::addColumn<bool>("sameIds");
        QTest::newRow("same ids") << true;
        QTest::newRow("other ids") << false;
    }

    void gridTakesNewRowsInPlace()
    {
        // Makes 300 rows with consecutive ids from a given start. The status is the same in all of
        // them, so one cell is enough to tell the old rows from the new.
        const auto rowsOf = [](int first, const char *status) {
            std::vector<boost::json::object> rows;
            for (int i = first; i < first + 300; ++i)
                rows.push_back(boost::json::object{{"id", i}, {"status", status}});
            return rows;
        };
        QFETCH(bool, sameIds);
        DataGrid grid(rowsOf(0, "open"), {{"id", "ID"}, {"status", "Status"}});
        grid.resize(600, 500);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTableView *table = grid.table();
        // Leaves two things behind that a rebuilt table would lose: a current cell in row 42 and a
        // scroll position.
        table->setCurrentIndex(table->model()->index(42, 1));
        table->verticalScrollBar()->setValue(2000);
        // The value is read back because the scroll bar limits 2000 to its own range; comparing
        // with 2000 itself would tie the case to the row height.
        const int scrolled = table->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);

        // Starting from 1000 gives ids 1000 to 1299, none of which occurs among 0 to 299, so
        // nothing links the new rows to the old. The status changes in both variants.
        grid.setRows(rowsOf(sameIds ? 0 : 1000, "closed"));
        // The same table is kept in both variants. Starting afresh means losing the current cell,
        // not the widget, so a pointer to the table stays good across setRows.
        QCOMPARE(grid.table(), table);
        QCOMPARE(grid.cellText(0, 1), "closed");
        QCOMPARE(table->model()->index(0, 1).data().toString(), "closed");
        if (sameIds) {
            QCOMPARE(table->verticalScrollBar()->value(), scrolled);
            QCOMPARE(table->currentIndex(), table->model()->index(42, 1));
        } else {
            QVERIFY(!table->currentIndex().isValid());
        }

        // No rows shows the empty text; rows again bring the table back.
        grid.setRows({});
        // table() answers null while the grid has no rows, yet the table is not gone: once rows
        // return, the same pointer is handed out again and is visible. Null here means not in use,
        // not deleted.
        QVERIFY(!grid.table());
        QVERIFY(visibleTexts(grid).contains(DataGrid::kEmptyText));
        grid.setRows(rowsOf(0, "open"));
        QCOMPARE(grid.table(), table);
        QVERIFY(table->isVisible());
        QVERIFY(!visibleTexts(grid).contains(DataGrid::kEmptyText));
    }

    // Columns wider together than their place give up width down to their widest word, so their
    // cells wrap and the grid fits; only words that cannot fit make it scroll sideways, once.
    void gridFitsItsPlaceBeforeItScrolls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("scrolls");
        // On one line each, four such cells are wider than the 520 pixels of the grid, but each
        // can shrink to its widest word, so wrapping is enough.
        QTest::newRow("words that wrap") << "a few short words in each of these cells" << false;
        // Counts as one word, so a column cannot go below its full width, and four of these do not
        // fit side by side.
        QTest::newRow("one long word") << "2026-01-02T10:00:00Z" << true;
    }

    void gridFitsItsPlaceBeforeItScrolls()
    {
        QFETCH(QString, text);
        QFETCH(bool, scrolls);
        const std::string cell = text.toStdString();
        std::vector<boost::json::object> rows;
        for (int i = 0; i < 3; ++i)
            rows.push_back(boost::json::object{{"a", cell}, {"b", cell}, {"c", cell}, {"d", cell}});
        DataGrid grid(std::move(rows), {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}});
        grid.resize(520, 400);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTableView *table = grid.table();
        // Column widths can still change after the window is first shown; pending events run first
        // so that the scroll range read below is the final one.
        QCoreApplication::processEvents();
        // A scroll bar's maximum is above zero exactly when the columns are wider together than
        // the view, which says more than whether the bar happens to be drawn.
        QCOMPARE(table->horizontalScrollBar()->maximum() > 0, scrolls);
        const QFontMetricsF metrics(table->font());
        // No column may be squeezed below its widest word. For the text that wraps that is taken
        // to be "words"; for the other row it is the whole text.
        const qreal longestWord =
            scrolls ? metrics.horizontalAdvance(text) : metrics.horizontalAdvance("words");
        for (int column = 0; column < 4; ++column)
            QVERIFY(table->columnWidth(column) >= longestWord);
        if (!scrolls) QVERIFY(table->rowHeight(0) > metrics::kTableRowMinHeight); // the cells wrap
    }

    // Past the first rows, a column still widens for its longest texts.
    void gridColumnFitsALateLongText()
    {
        std::vector<boost::json::object> rows;
        // The only long name is row 4321 of 5000, so a grid that sized its columns from a sample
        // of the first rows would come out too narrow.
        for (int i = 0; i < 5000; ++i)
            rows.push_back(
                boost::json::object{{"name", i == 4321 ? "a much longer name than the rest" : "x"}});
        // The second column has no key in the rows and is there to be the last one, which takes up
        // the spare width, so the width of the first comes from its own texts. The grid is not
        // shown or resized here; the width must be right from construction.
        DataGrid grid(std::move(rows), {{"name", "N"}, {"other", "Other"}});
        const QFontMetricsF metrics(grid.table()->font());
        QVERIFY(grid.table()->columnWidth(0) >=
                metrics.horizontalAdvance("a much longer name than the rest"));
    }

    // A fixed table sizes its columns from their texts as measured directly: each column as wide as
    // its widest line (with its title) in a wide place, down to its widest word (or its title) in a
    // narrow one.
    void gridColumnWidthsFollowTheirTexts_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<bool>("narrowest");
        // At 1400 each column gets its full text width; at 200 even the narrowest widths do not
        // fit together, so each is pushed down to its minimum and no spare width blurs the
        // numbers.
        QTest::newRow("wide place") << 1400 << false;
        QTest::newRow("narrow place") << 200 << true;
    }

    void gridColumnWidthsFollowTheirTexts()
    {
        QFETCH(int, place);
        QFETCH(bool, narrowest);
        // Chosen to cover the ways a text can set a width: single words, numbers with signs and
        // commas, a cell with its own line break, a sentence that can wrap, and an empty cell.
        const QList<QStringList> texts{
            {"AAPL", "long", "12.50", "a short note"},
            {"MSFT", "short", "-1,204.75", "two\nlines here"},
            {"AAPL", "long", "0", "one fairly long sentence that wraps within its column"},
            {"TSLA", "short", "37", ""},
        };
        const GridColumns columns{
            {"a", "Symbol"}, {"b", "Direction"}, {"c", "Net P/L"}, {"d", "Note"}, {"e", "End"}};
        std::vector<boost::json::object> rows;
        for (int i = 0; i < 30; ++i) {
            // Thirty rows repeat the four texts in turn, so the widths follow from the four alone,
            // which is why the loops below go through texts and not through the rows.
            const QStringList &row = texts[i % texts.size()];
            rows.push_back(boost::json::object{{"a", row[0].toStdString()},
                                               {"b", row[1].toStdString()},
                                               {"c", row[2].toStdString()},
                                               {"d", row[3].toStdString()},
                                               {"e", "x"}});
        }
        DataGrid grid(std::move(rows), columns);
        grid.resize(place, 500);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTableView *table = grid.table();
        const QFontMetricsF cells(table->font());
        const QFontMetricsF headings(table->horizontalHeader()->font());
        // The last column stretches to the place: only the others are compared.
        for (int column = 0; column + 1 < int(columns.size()); ++column) {
            // Titles are measured in the header's font and cells in the table's. A width is
            // rounded up and given one pixel more, so a title of 41.3 counts as 42 + 1 = 43.
            const qreal title = std::ceil(headings.horizontalAdvance(columns[column].second)) + 1;
            qreal widest = title;
            qreal widestWord = title;
            for (const QStringList &row : texts) {
                // A cell's own line breaks hold at any width, so each line is measured by itself:
                // "two\nlines here" needs only the room of "lines here".
                for (const QString &line : row[column].split('\n'))
                    widest = qMax(widest, std::ceil(cells.horizontalAdvance(line)) + 1);
                for (const QString &word : row[column].split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                    widestWord = qMax(widestWord, cells.horizontalAdvance(word));
            }
            // Each column has half the column spacing on its right. On its left the first has the
            // table's margin instead of the other half. With a margin of 20 and a spacing of 30
            // that makes 35 for the first column and 30 for the others.
            const int padding =
                (column == 0 ? metrics::kTableHorizontalMargin : metrics::kTableColumnSpacing / 2) +
                metrics::kTableColumnSpacing / 2;
            // The cell limit applies to the text alone; padding is added afterwards, so a column
            // can be wider than kMaxCellWidth by its padding.
            const int natural = qMin(int(widest), DataGrid::kMaxCellWidth) + padding;
            // The outer qMin matters where the title is the widest part. widestWord then already
            // holds the title's extra pixel and gains another here, so a 43 turns into 44, and the
            // natural width brings it back to 43. A column is thus never wider in a narrow place
            // than in a wide one.
            const int expected =
                narrowest
                    ? qMin(natural, qMin(int(std::ceil(widestWord)) + 1, DataGrid::kMaxCellWidth) + padding)
                    : natural;
            QCOMPARE(table->columnWidth(column), expected);
        }
    }

    // A grid shapes each distinct text of its columns once, however often its rows repeat it, and a
    // grid made again for the same rows (a screen opened again) shapes none.
    void gridShapesEachTextOnce()
    {
        // Texts no other test shows, so none is kept from before.
        const QStringList symbols{"QQSYMA", "QQSYMB", "QQSYMC"};
        const QStringList notes{"qqnote one", "qqnote two"};
        // 100 rows of three cells give 300 cells but only 3 symbols, 2 notes and 10 ids. Each call
        // builds equal rows anew, so the second grid gets the same texts without sharing any row
        // with the first.
        const auto rowsOf = [&] {
            std::vector<boost::json::object> rows;
            for (int i = 0; i < 100; ++i)
                rows.push_back(boost::json::object{{"symbol", symbols[i % 3].toStdString()},
                                                   {"note", notes[i % 2].toStdString()},
                                                   {"id", "qqid" + std::to_string(i % 10)}});
            return rows;
        };
        const GridColumns columns{{"symbol", "QQ Symbol"}, {"note", "QQ Note"}, {"id", "QQ Id"}};
        const qsizetype before = shapedTexts();
        {
            // The block destroys the first grid before the second is made, so whatever spares the
            // second its shaping must be kept outside the grid.
            DataGrid grid(rowsOf(), columns);
            grid.resize(900, 600);
            grid.show();
            QVERIFY(QTest::qWaitForWindowExposed(&grid));
            QVERIFY(grid.measuredRows() > 0);
        }
        // 3 titles, 3 + 2 + 10 texts, and the notes' words "qqnote", "one", "two" (some may be kept).
        const qsizetype shaped = shapedTexts() - before;
        // Together the two bounds allow 18 to 21 shapings. Fewer would mean some text was not
        // measured or was kept from before; more would mean that repeated cells were shaped again.
        QVERIFY(shaped >= 3 + 3 + 2 + 10);
        QVERIFY2(shaped <= 3 + 3 + 2 + 10 + 3, qPrintable(QString::number(shaped)));

        const qsizetype again = shapedTexts();
        DataGrid grid(rowsOf(), columns);
        grid.resize(900, 600);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        // No leeway this time: the titles, the texts and the separate words must all still be
        // there from the first grid.
        QCOMPARE(shapedTexts(), again);
    }

    void rowTapCallsItsActionOnce()
    {
        QList<QString> tapped;
        DataGrid grid({record(R"({"id": "a", "name": "First"})"), record(R"({"id": "b", "name": "Second"})")},
                      {{"name", "Name"}, {"id", "ID"}}, [&tapped](const boost::json::object &row) {
                          // The action is handed the row's own object, so it can read any key,
                          // including one that has no column.
                          tapped.append(toQString(row.at("id").as_string()));
                      });
        grid.resize(600, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTableView *table = grid.table();
        // visualRect answers in the coordinates of the viewport, not of the table, so the click
        // has to go to the viewport as well. Row 1 is the second record, hence "b", and a list
        // with a single entry shows that one click gave one call.
        const QRect cell = table->visualRect(table->model()->index(1, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(tapped, QList<QString>({"b"}));
    }

    void rowWithoutActionDoesNothing()
    {
        DataGrid grid({record(R"({"id": 1})")}, {{"id", "ID"}});
        grid.resize(300, 200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTableView *table = grid.table();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, 0)).center());
        QVERIFY(!openDialog(grid));
        // Without an action the click must leave no trace, so the row may not stay highlighted
        // either.
        QCOMPARE(table->selectionModel()->selectedIndexes().size(), 0);
    }

    // Requests before the loop turns give one call, made after it; a later request calls again.
    void queuedOnceJoinsRequestsUntilTheLoopTurns()
    {
        QObject context;
        int calls = 0;
        QueuedOnce refresh(&context, [&calls] { ++calls; });
        refresh.request();
        refresh.request();
        refresh.request();
        // Nothing runs inside request() itself, so a caller may ask in the middle of a change and
        // the call will see the finished state.
        QCOMPARE(calls, 0);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        // A second turn of the loop with no new request shows that the three requests were joined,
        // not queued to come out one at a time.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        refresh.request();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 2);
    }

    // The owner of a waiting call is gone before the loop turns: nothing runs.
    void queuedOnceDropsTheCallOfADestroyedContext()
    {
        int calls = 0;
        {
            // The block ends with the request still waiting, and both objects go: the QueuedOnce
            // first, then its context. The counter lives outside, so a call that did run would be
            // counted.
            QObject context;
            QueuedOnce refresh(&context, [&calls] { ++calls; });
            refresh.request();
        }
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    // A limit counted in UTF-16 units never keeps half of a character of two units: pasted or
    // typed into a field limited to 80, "a" and 40 emoji (81 units) keep "a" and 39 emoji.
    void lengthLimitsKeepWholeCharacters_data()
    {
        // Its UTF-8 bytes are written out, so the test does not depend on how the source file is
        // encoded.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two units
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("kept");
        QTest::newRow("auth field, pasted")
            << "auth" << QString() << "a" + emoji.repeated(40) << "a" + emoji.repeated(39);
        // "a" and 39 emoji are 1 + 78 = 79 units. One unit is free, an emoji needs two, so it is
        // left out entirely and the field stays at 79.
        QTest::newRow("auth field, one more typed")
            << "auth"
            << "a" + emoji.repeated(39) << emoji << "a" + emoji.repeated(39);
        // 40 × 2 = 80 units fill the limit exactly; nothing may be cut, which catches a check that
        // is off by one.
        QTest::newRow("auth field, exactly full")
            << "auth" << QString() << emoji.repeated(40) << emoji.repeated(40);
        QTest::newRow("line field, pasted")
            << "line" << QString() << "a" + emoji.repeated(40) << "a" + emoji.repeated(39);
        QTest::newRow("note field, pasted")
            << "note" << QString() << "a" + emoji.repeated(40) << "a" + emoji.repeated(39);
        // The text already there counts: 80 - 3 leaves 77 units, room for 38 emoji (76), and the
        // last unit stays empty.
        QTest::newRow("note field, pasted after text")
            << "note" << QStringLiteral("abc") << emoji.repeated(40) << "abc" + emoji.repeated(38);
        QTest::newRow("text area, pasted")
            << "area" << QString() << "a" + emoji.repeated(40) << "a" + emoji.repeated(39);
        // Here the text is in the field before the limit is set, so setting a limit has to cut
        // what is already there.
        QTest::newRow("text area, set at once")
            << "area set" << QString() << "a" + emoji.repeated(40) << "a" + emoji.repeated(39);
    }

    // A paste inside the text is cut at the end of what it inserted: what stood after the cursor
    // stays, in every multi-line field with a limit.
    void lengthLimitsKeepTheTextAfterAPaste_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("text area") << "area";
        QTest::newRow("note field") << "note";
    }

    void lengthLimitsKeepTheTextAfterAPaste()
    {
        QFETCH(QString, field);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        TextArea *edit = nullptr;
        if (field == "note") {
            auto *note = new NoteTextField(2, 6, true, &window);
            // The limit is given to the note field, but the text goes in through the inner editor
            // it hands out, so the limit has to reach that editor.
            note->setMaxLength(10);
            layout->addWidget(note);
            edit = note->edit();
        } else {
            edit = new TextArea(&window);
            edit->setMaxLength(10);
            layout->addWidget(edit);
        }
        edit->setPlainText(QStringLiteral("ab|yz"));
        QTextCursor cursor = edit->textCursor();
        // Position 3 is right after the bar, so "yz" stands behind the cursor when the insertion
        // comes.
        cursor.setPosition(3);
        edit->setTextCursor(cursor);
        // Five of the ten units are taken, so five of the ten digits fit. Cutting the end of the
        // whole text instead would give "ab|0123456" and lose "yz".
        edit->insertPlainText(QStringLiteral("0123456789"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("ab|01234yz"));
        // Lowering the limit keeps the start.
        edit->setMaxLength(4);
        // With the limit lowered from outside there is no insertion to take back, so the cut comes
        // off the end: the first 4 of 10 units stay.
        QCOMPARE(edit->toPlainText(), QStringLiteral("ab|0"));
    }

    void lengthLimitsKeepWholeCharacters()
    {
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(QString, inserted);
        QFETCH(QString, kept);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QString shown;
        if (field == "note") {
            auto *note = new NoteTextField(2, 6, true, &window);
            layout->addWidget(note);
            note->setMaxLength(80);
            note->edit()->setPlainText(before);
            // setPlainText leaves the cursor at the start, so without this move the insertion
            // would go in front of the earlier text.
            note->edit()->moveCursor(QTextCursor::End);
            note->edit()->insertPlainText(inserted);
            shown = note->edit()->toPlainText();
        } else if (field.startsWith("area")) {
            auto *area = new TextArea(&window);
            layout->addWidget(area);
            if (field == "area set") {
                area->setPlainText(before + inserted);
                // The order is reversed on purpose for this row: text first, limit second, unlike
                // the branch below.
                area->setMaxLength(80);
            } else {
                area->setMaxLength(80);
                area->setPlainText(before);
                area->moveCursor(QTextCursor::End);
                area->insertPlainText(inserted);
            }
            shown = area->toPlainText();
        } else {
            QLineEdit *edit = nullptr;
            if (field == "auth") {
                auto *auth = new AuthField(QStringLiteral("Name"), QStringLiteral("name"), &window);
                layout->addWidget(auth);
                auth->setMaxLength(80);
                edit = auth->edit();
            } else {
                edit = new QLineEdit(&window);
                layout->addWidget(edit);
                // Gives a plain QLineEdit the same rule from outside, for fields that are not an
                // AuthField.
                limitLength(*edit, 80);
            }
            edit->setText(before);
            edit->end(false);
            edit->insert(inserted);
            shown = edit->text();
        }
        QCOMPARE(shown, kept);
        // leftWhole is the same cut as a plain function. As the insertion is always at the end
        // here, cutting the joined text must give what the field kept.
        QCOMPARE(leftWhole(before + inserted, 80), kept);
    }

    void detailsListLabelsAndOrder()
    {
        const auto row = record(R"({"closed_at": "2024-03-05", "net_pnl": 12.0, "flag": true})");
        // The list follows the keys it is given, not the order in the row. Keys turn into labels,
        // "net_pnl" into "Net pnl", and a key that was asked for but is missing still gets its
        // line, reading "Unavailable". The key "flag" was not asked for and stays out.
        DetailsList list(row, {"net_pnl", "closed_at", "missing_key"});
        QCOMPARE(visibleTexts(list),
                 QStringList({"Net pnl", "12.0", "Closed at", "2024-03-05", "Missing key", "Unavailable"}));
        // Without a choice of keys, the row's own order is the one reported.
        QCOMPARE(DetailsList::keysOf(row), QStringList({"closed_at", "net_pnl", "flag"}));
        auto *value = findByText<QLabel>(list, "12.0");
        QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void failingSectionIsReplaced()
    {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        layout->addWidget(buildSection([] { return new QLabel(QStringLiteral("Before")); }, &page));
        // The return type is written out because a lambda that only throws would otherwise be
        // deduced to return void. The exception must stop inside buildSection: the next section is
        // still built and the page shows all three in order.
        layout->addWidget(buildSection([]() -> QWidget * { throw std::runtime_error("bad record"); }, &page));
        layout->addWidget(buildSection([] { return new QLabel(QStringLiteral("After")); }, &page));
        QCOMPARE(visibleTexts(page), QStringList({"Before", SectionLoadError::kText, "After"}));
        auto *error = page.findChild<SectionLoadError *>();
        QVERIFY(error);
        // The replacement belongs to the page like any other section, so it takes the failed
        // section's place and goes when the page goes.
        QCOMPARE(error->parentWidget(), &page);
        QCOMPARE(error->height(), 120);
        QCOMPARE(error->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(SectionLoadError::kText,
                 QString::fromUtf8("This section couldn’t load. Reopen it or restart Ambrel."));
    }

    void noticeColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("error");
        QTest::addColumn<uint>("text");
        // Colours are given as 0xAARRGGBB, the form rgba() returns, so each includes a full alpha
        // of FF.
        QTest::newRow("dark error") << true << true << 0xFFF48792u;
        QTest::newRow("light error") << false << true << 0xFFBB2D49u;
        QTest::newRow("dark plain") << true << false << 0xFFFEFCF5u;
        QTest::newRow("light plain") << false << false << 0xFF171814u;
    }

    void noticeColours()
    {
        QFETCH(bool, dark);
        QFETCH(bool, error);
        QFETCH(uint, text);
        // The theme is set before the notice is made, and the palette built below for the same
        // brightness supplies the expected background.
        applyJournalTheme(dark ? Brightness::dark : Brightness::light);
        Notice notice("Saved.", error);
        notice.resize(400, 100);
        const QImage image = notice.grab().toImage();
        const AppPalette palette(dark);
        // Behind the text: the fill, or the negative colour at 10 % over the page.
        const QColor background = image.pixelColor(4, 50);
        if (error) {
            // Mixes one channel at 10 % over the page: 200 over 100 gives 20 + 90 = 110. The
            // checks allow 1.5 either way because painting rounds each channel to a whole number.
            const auto over = [](int top, int bottom) { return top * 0.1 + bottom * 0.9; };
            QVERIFY(qAbs(background.red() - over(palette.negative().red(), palette.canvas().red())) <= 1.5);
            QVERIFY(qAbs(background.green() - over(palette.negative().green(), palette.canvas().green())) <=
                    1.5);
            QVERIFY(qAbs(background.blue() - over(palette.negative().blue(), palette.canvas().blue())) <=
                    1.5);
        } else {
            QCOMPARE(background.rgba(), palette.fill().rgba());
        }
        auto *label = notice.findChild<StyledText *>();
        // The text colour is read from the label's palette, not from the picture, where smoothed
        // glyph edges rarely show the pure colour.
        QCOMPARE(label->palette().color(label->foregroundRole()).rgba(), text);
        QCOMPARE(notice.text(), "Saved.");
        // Puts light back for the cases that follow, since the theme is shared and some of them
        // compare colours without setting it.
        applyJournalTheme(Brightness::light);
    }

    void markIsTheSameShapeAtAnySize()
    {
        // The 40-unit drawing at 80 and at 40 pixels: the same points carry the same colours.
        const QImage full = paintedMark(80);
        const QImage half = paintedMark(40);
        // Point (30, 40) at 80 pixels and point (15, 20) at 40 are both (15, 20) in the drawing.
        // Each pair below halves both coordinates in this way, so a part that kept a fixed pixel
        // size would show up in one of the two.
        QCOMPARE(full.pixelColor(30, 40).rgba(), 0xFFC5E931u); // inside the first bar
        QCOMPARE(half.pixelColor(15, 20).rgba(), 0xFFC5E931u);
        QCOMPARE(full.pixelColor(48, 40).rgba(), 0xFFC5E931u); // inside the second bar
        QCOMPARE(half.pixelColor(24, 20).rgba(), 0xFFC5E931u);
        QCOMPARE(full.pixelColor(6, 40).rgba(), 0xFF050608u); // the square
        QCOMPARE(half.pixelColor(3, 20).rgba(), 0xFF050608u);
        QCOMPARE(full.pixelColor(40, 10).rgba(), 0xFF050608u); // above the bars
        QCOMPARE(half.pixelColor(20, 5).rgba(), 0xFF050608u);
        // Outside the rounded corner nothing may be painted, so the transparent fill from
        // paintedMark is still there.
        QCOMPARE(full.pixelColor(0, 0).alpha(), 0); // the rounded corner
        QCOMPARE(half.pixelColor(0, 0).alpha(), 0);

        JournalMark mark(36);
        QCOMPARE(mark.size(), QSize(36, 36));
        // The mark is only a drawing, so its role and name are what a screen reader has to go by;
        // a plain widget would offer neither.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&mark);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Graphic);
        QCOMPARE(accessible->text(QAccessible::Name), "Ambrel");
    }

    void panelsAndHeadings()
    {
        Glass glass(new QLabel(QStringLiteral("Inside")));
        QCOMPARE(glass.layout()->contentsMargins(), QMargins(16, 16, 16, 16));
        QCOMPARE(visibleTexts(glass), QStringList({"Inside"}));

        EmptyPanel empty("inbox", "No trades yet", "Connect a broker to start.");
        QCOMPARE(visibleTexts(empty), QStringList({"No trades yet", "Connect a broker to start."}));

        OverviewPanelHeading heading("show_chart", "Recent trades", QStringLiteral("Latest closed trades"),
                                     new QPushButton(QStringLiteral("All trades")));
        QCOMPARE(visibleTexts(heading), QStringList({"Recent trades", "Latest closed trades", "All trades"}));
        // Subtitle and trailing widget can be left out, and then add no text: an empty label would
        // appear as an extra entry in the list.
        OverviewPanelHeading bare("show_chart", "Open positions");
        QCOMPARE(visibleTexts(bare), QStringList({"Open positions"}));

        CanvasBackground canvas(new QLabel(QStringLiteral("Page")));
        canvas.resize(50, 50);
        // This is the page colour of the light theme, so the case depends on light being the theme
        // in force when it runs.
        QCOMPARE(canvas.grab().toImage().pixelColor(1, 1).rgba(), 0xFFF5F4ECu);
    }

    void expansionTileShowsItsBody()
    {
        ExpansionTile tile("Google account", new QLabel(QStringLiteral("Linked")));
        QVERIFY(!tile.isExpanded());
        // The tile itself is not shown here, so isVisible() would be false before and after the
        // click. isVisibleTo asks whether the body would be visible if the tile were, which is
        // what the click changes.
        QVERIFY(!tile.body()->isVisibleTo(&tile));
        QTest::mouseClick(tile.findChild<QAbstractButton *>("expansionTileHeader"), Qt::LeftButton);
        QVERIFY(tile.isExpanded());
        QVERIFY(tile.body()->isVisibleTo(&tile));
    }

    void discardNotDirtyAsksNothing()
    {
        QWidget window;
        // With nothing to lose the answer is yes at once, without a dialog, so callers can ask
        // without checking for changes first.
        QVERIFY(ambrel::test::waitFor(confirmDiscard(&window, false)));
        QVERIFY(window.findChildren<QDialog *>().isEmpty());
    }

    void discardAnswers_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("answer");
        QTest::newRow("discard") << "Discard changes" << true;
        QTest::newRow("keep editing") << "Keep editing" << false;
        // An empty press stands for the Escape key. It must count as "Keep editing", so closing
        // the dialog without a choice does not lose the draft.
        QTest::newRow("escape") << "" << false;
    }

    void discardAnswers()
    {
        QFETCH(QString, press);
        QFETCH(bool, answer);
        QWidget window;
        window.show();
        // The dialog is already open when this call returns, so it can be looked up without
        // running the event loop. The task stays pending until a button or key answers.
        auto task = confirmDiscard(&window, true);
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The order of the list is part of the check: title, explanation, then the button that
        // keeps the draft before the one that drops it.
        QCOMPARE(
            visibleTexts(*dialog),
            QStringList({"Keep your changes?", "Save your changes before leaving, or discard this draft.",
                         "Keep editing", "Discard changes"}));
        if (press.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            QTest::mouseClick(findByText<QPushButton>(*dialog, press), Qt::LeftButton);
        }
        QCOMPARE(ambrel::test::waitFor(std::move(task)), answer);
        // The answer can arrive before the dialog is deleted, so this keeps running events until
        // the window has no dialog left.
        QTRY_VERIFY(window.findChildren<QDialog *>().isEmpty());
    }

    void confirmActionAnswers_data()
    {
        // The text selects one of four paths: empty presses Escape, "enter" presses Return where
        // the focus first is, a key and a label with a space between press that key on the focused
        // button, and anything else is clicked as a label. As the space picks the third path, a
        // label with a space cannot be clicked through this table.
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("answer");
        QTest::newRow("confirm") << "Disconnect" << true;
        QTest::newRow("cancel") << "Cancel" << false;
        QTest::newRow("escape") << "" << false;
        QTest::newRow("enter does not confirm") << "enter" << false;
        QTest::newRow("enter on the focused confirm") << "Return Disconnect" << true;
        QTest::newRow("space on the focused confirm") << "Space Disconnect" << true;
        QTest::newRow("enter on the focused cancel") << "Return Cancel" << false;
    }

    void confirmActionAnswers()
    {
        QFETCH(QString, press);
        QFETCH(bool, answer);
        QWidget window;
        window.show();
        auto task = confirmAction(&window, "Disconnect Coinbase?", "Sync stops until you connect again.",
                                  "Disconnect");
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        QCOMPARE(visibleTexts(*dialog),
                 QStringList({"Disconnect Coinbase?", "Sync stops until you connect again.", "Cancel",
                              "Disconnect"}));
        // The confirming button carries the "filled" variant, which sets it apart from "Cancel".
        QCOMPARE(findByText<QPushButton>(*dialog, "Disconnect")->property("variant").toString(), "filled");
        if (press == "enter") {
            // Pressed at once, where the dialog opened the focus: on no button.
            QWidget *focus = dialog->focusWidget();
            QVERIFY(!qobject_cast<QPushButton *>(focus));
            // Return has to do nothing here, so that a key pressed as the dialog appears cannot
            // confirm it. If no widget has the focus yet, the key goes to the dialog itself.
            QTest::keyClick(focus ? focus : dialog, Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            // The dialog is still open after Return, so it is closed with Escape; without that the
            // task would stay pending and the wait at the end would have no answer.
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (press.contains(QLatin1Char(' '))) {
            // Tab reaches the button; the key pressed on it answers.
            auto *button = findByText<QPushButton>(*dialog, press.section(QLatin1Char(' '), 1));
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button,
                            press.startsWith(QLatin1String("Space")) ? Qt::Key_Space : Qt::Key_Return);
        } else if (press.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            QTest::mouseClick(findByText<QPushButton>(*dialog, press), Qt::LeftButton);
        }
        QCOMPARE(ambrel::test::waitFor(std::move(task)), answer);
    }

    void dialogOfAClosedWindowAnswersNo()
    {
        // Made with new so that it can be deleted while the question is still open.
        auto *window = new QWidget;
        window->show();
        auto task = confirmAction(window, "Delete?", "This cannot be undone.", "Delete");
        QVERIFY(openDialog(*window));
        // The dialog goes down with its window and nobody has pressed anything. The waiting task
        // must still finish, and with "no", since nothing was confirmed; otherwise the code
        // awaiting it would hang.
        delete window;
        QCOMPARE(ambrel::test::waitFor(std::move(task)), false);
    }

    void recordDialog()
    {
        QWidget window;
        window.show();
        auto task = showRecord(&window, record(R"({"symbol": "BTC-USD", "net_pnl": -3.5, "tags": []})"));
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        // Title first, then label and value for each key in the record's own order, then the
        // button. An empty list reads "None", unlike a missing value, which reads "Unavailable"
        // elsewhere.
        QCOMPARE(visibleTexts(*dialog), QStringList({"Record details", "Symbol", "BTC-USD", "Net pnl", "-3.5",
                                                     "Tags", "None", "Close"}));
        QCOMPARE(dialog->findChild<QScrollArea *>("recordScroll")->width(), 650);
        QTest::mouseClick(findByText<QPushButton>(*dialog, "Close"), Qt::LeftButton);
        // There is no answer to compare; waiting only shows that closing the dialog ends the task.
        ambrel::test::waitFor(std::move(task));
        QTRY_VERIFY(window.findChildren<QDialog *>().isEmpty());
    }

    void emptyRecordDialog()
    {
        QWidget window;
        window.show();
        // An empty record is not an error: the dialog opens with its title and button and no lines
        // between. Escape has to end the task just as "Close" does.
        auto task = showRecord(&window, {});
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        QCOMPARE(visibleTexts(*dialog), QStringList({"Record details", "Close"}));
        QTest::keyClick(dialog, Qt::Key_Escape);
        ambrel::test::waitFor(std::move(task));
    }
};

// Supplies main with an application object, which widgets, fonts and pixmaps need before any case
// runs.
QTEST_MAIN(TestViews)
#include "test_views.moc"
