#pragma once

#include "ui/theme.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QStaticText>

#include <vector>

namespace ambrel {

// Word-wrapped lines of `text` within `width`, at most `maxLines` (0 = no
// limit); when cut, the last line ends with an ellipsis after its last whole word.
QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines);

// `text` cut to `width` with an ellipsis after its last whole word that fits, so a cut keeps the
// words it shows whole; a first word too wide alone is cut within it.
QString elidedAtWord(const QString &text, const QFontMetricsF &metrics, qreal width);
// What the labels' shared measures of texts (their lines at a width, their widest line) keep, in
// bytes: at most the sum of the two bounds.
inline constexpr qsizetype kMeasuredLinesBytes = 4 << 20;
inline constexpr qsizetype kMeasuredWidthsBytes = 1 << 20;
qsizetype measuredTextBytes();
// The labels' shared measures, for other views of texts (a grid's cells): `text`'s widest line in
// `font`, and its wrappedLines, each kept per text and font and measured once while kept.
qreal measuredWidestLine(const QString &text, const QFont &font);
QStringList measuredLinesOf(const QString &text, const QFont &font, qreal width, int maxLines);
// How many texts those measures have shaped so far, rather than found kept.
qsizetype shapedTexts();

// A plain-text label with the theme's line heights and an optional line limit.
// It stays a QLabel, so its text() is what the user reads.
class StyledText : public QLabel {
    Q_OBJECT
public:
    explicit StyledText(const QString &text = QString(), QWidget *parent = nullptr);
    StyledText(const QString &text, TextRole role, QWidget *parent = nullptr);

    // The role's font, colour and line height.
    void setTextRole(TextRole role);
    // A multiple of the font size; 0 keeps the font's own spacing.
    void setLineHeight(qreal factor);
    void setMaxLines(int lines);

    QStringList shownLines(int width) const;

    // How many lines every StyledText has made ready to paint so far: a line is shaped once per
    // width, font and text, not on every paint.
    static qsizetype preparedLines();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Lines laid out at one width of the text area, and those lines shaped for painting once a
    // paint has asked for them (a window being resized repaints every label on each frame).
    struct Layout {
        qreal width = -1;
        QStringList lines;
        std::vector<QStaticText> painted;
    };
    static constexpr int kKeptLayouts = 4;

    qreal lineSpacing() const;
    // The layouts of the text as it is now: kept per width until the text, font or line limit
    // changes (layouts ask the same widths over and over).
    const QStringList &linesAt(qreal width) const;
    Layout &layoutAt(qreal width) const;
    qreal naturalWidth() const;
    void checkLayouts() const;

    qreal lineHeight_ = 0;
    int maxLines_ = 0;
    mutable QString laidText_;
    mutable QFont laidFont_;
    mutable int laidMaxLines_ = 0;
    mutable Layout layouts_[kKeptLayouts];
    mutable int nextLayout_ = 0;
    mutable qreal naturalWidth_ = -1;
};

} // namespace ambrel
