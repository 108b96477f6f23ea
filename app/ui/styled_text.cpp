#include "ui/styled_text.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace ambrel {

namespace {

// Where a cut text can end before its ellipsis: after a word, with the separators and dashes that
// led to the next word dropped ("TradingView · Paper" cut as "TradingView…").
bool isSeparator(QChar c)
{
    return c.isSpace() || c == QChar(0x00B7) || c == QLatin1Char('-') || c == QChar(0x2013) ||
           c == QChar(0x2014) || c == QLatin1Char(',') || c == QLatin1Char('/') || c == QLatin1Char('|');
}

} // namespace

QString elidedAtWord(const QString &text, const QFontMetricsF &metrics, qreal width)
{
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString cut = metrics.elidedText(text, Qt::ElideRight, width);
    const QChar ellipsis(0x2026);
    qsizetype kept = cut.endsWith(ellipsis) ? cut.size() - 1 : cut.size();
    if (kept == 0 || kept >= text.size()) return cut;
    qsizetype end = kept;
    // Back to the end of the last whole word; one word alone too wide is cut where it fell.
    if (!isSeparator(text[end])) {
        while (end > 0 && !isSeparator(text[end - 1]))
            --end;
    }
    while (end > 0 && isSeparator(text[end - 1]))
        --end;
    if (end == 0) return cut;
    return text.left(end) + ellipsis;
}

QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    const QFontMetricsF metrics(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(qMax<qreal>(1, width));
            if (maxLines > 0 && lines.size() == maxLines - 1) {
                // The last line allowed takes the rest of the text, elided if it does not fit.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs[q];
                const bool cut = metrics.horizontalAdvance(rest) > width;
                lines.append(cut ? elidedAtWord(rest, metrics, width) : rest);
                layout.endLayout();
                return lines;
            }
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        // An empty paragraph already gave its one empty line above.
        layout.endLayout();
    }
    return lines;
}

namespace {

// What one text measures in one font: its lines at one width and line limit, or (width and limit
// -1) its widest line. A page built again shows the same texts in new labels, so what one label
// measured is kept for the next label that shows it, not only for its own later layouts.
struct MeasureKey {
    QString text;
    QFont font;
    qreal width = -1;
    int maxLines = -1;
    bool operator==(const MeasureKey &) const = default;
};

size_t qHash(const MeasureKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.width, key.maxLines);
}

// Bounded by the bytes kept, not by count: most texts are a label's few words, but a note or a
// review shown whole is thousands of characters, and its lines as many again.
constexpr qsizetype kEntryBytes = 96; // a cache entry and its key, besides their texts

qsizetype textBytes(const QString &text)
{
    return text.size() * qsizetype(sizeof(QChar));
}

QCache<MeasureKey, QStringList> &measuredLines()
{
    static QCache<MeasureKey, QStringList> cache(kMeasuredLinesBytes);
    return cache;
}

QCache<MeasureKey, qreal> &measuredWidths()
{
    static QCache<MeasureKey, qreal> cache(kMeasuredWidthsBytes);
    return cache;
}

qreal widestLineOf(const QString &text, const QFont &font);

// Texts measured anew, for want of a kept measure.
qsizetype shapedTextCount = 0;

QStringList linesOf(const QString &text, const QFont &font, qreal width, int maxLines)
{
    // A one-line text well within the width is that line at every such width: a window being
    // resized asks each label at widths it has not seen, and most labels are a few words.
    constexpr qreal kFitMargin = 1;
    if (!text.contains(QLatin1Char('\n')) && widestLineOf(text, font) < width - kFitMargin)
        return {maxLines == 1 ? text : text.trimmed()};
    MeasureKey key{text, font, width, maxLines};
    if (const QStringList *lines = measuredLines().object(key)) return *lines;
    ++shapedTextCount;
    QStringList lines = wrappedLines(text, font, width, maxLines);
    qsizetype bytes = kEntryBytes + textBytes(text);
    for (const QString &line : lines)
        bytes += textBytes(line) + qsizetype(sizeof(QString));
    // A text too large to keep within the bound is measured again when asked again.
    measuredLines().insert(std::move(key), new QStringList(lines), bytes);
    return lines;
}

qreal widestLineOf(const QString &text, const QFont &font)
{
    MeasureKey key{text, font};
    if (const qreal *width = measuredWidths().object(key)) return *width;
    ++shapedTextCount;
    qreal natural = 0;
    const QFontMetricsF metrics(font);
    for (const QString &line : text.split(QLatin1Char('\n')))
        natural = qMax(natural, metrics.horizontalAdvance(line));
    measuredWidths().insert(std::move(key), new qreal(natural), kEntryBytes + textBytes(text));
    return natural;
}

} // namespace

qsizetype measuredTextBytes()
{
    return measuredLines().totalCost() + measuredWidths().totalCost();
}

qreal measuredWidestLine(const QString &text, const QFont &font)
{
    return widestLineOf(text, font);
}

QStringList measuredLinesOf(const QString &text, const QFont &font, qreal width, int maxLines)
{
    return linesOf(text, font, width, maxLines);
}

qsizetype shapedTexts()
{
    return shapedTextCount;
}

StyledText::StyledText(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

StyledText::StyledText(const QString &text, TextRole role, QWidget *parent) : StyledText(text, parent)
{
    setTextRole(role);
}

void StyledText::setTextRole(TextRole role)
{
    setTextStyle(this, role);
    setLineHeight(textStyle(role).lineHeight);
}

void StyledText::setLineHeight(qreal factor)
{
    lineHeight_ = factor;
    updateGeometry();
    update();
}

void StyledText::setMaxLines(int lines)
{
    maxLines_ = lines;
    updateGeometry();
    update();
}

qreal StyledText::lineSpacing() const
{
    const QFontMetricsF metrics(font());
    if (lineHeight_ <= 0) return metrics.lineSpacing();
    const qreal size = font().pixelSize() > 0 ? font().pixelSize() : metrics.height();
    return qMax(metrics.height(), lineHeight_ * size);
}

void StyledText::checkLayouts() const
{
    // QLabel::setText is not virtual, so the text is compared rather than watched.
    const QString current = text();
    if (current == laidText_ && font() == laidFont_ && maxLines_ == laidMaxLines_) return;
    laidText_ = current;
    laidFont_ = font();
    laidMaxLines_ = maxLines_;
    for (Layout &layout : layouts_)
        layout = Layout{};
    naturalWidth_ = -1;
}

StyledText::Layout &StyledText::layoutAt(qreal width) const
{
    checkLayouts();
    for (Layout &layout : layouts_) {
        if (layout.width == width) return layout;
    }
    Layout &slot = layouts_[nextLayout_];
    nextLayout_ = (nextLayout_ + 1) % kKeptLayouts;
    slot = Layout{width, linesOf(laidText_, laidFont_, width, laidMaxLines_), {}};
    return slot;
}

const QStringList &StyledText::linesAt(qreal width) const
{
    return layoutAt(width).lines;
}

qreal StyledText::naturalWidth() const
{
    checkLayouts();
    if (naturalWidth_ >= 0) return naturalWidth_;
    return naturalWidth_ = widestLineOf(laidText_, laidFont_);
}

void StyledText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // The same font may measure differently on another screen or under another style.
    const QEvent::Type type = event->type();
    if (type == QEvent::ScreenChangeInternal) {
        // What every label measured may differ there too.
        measuredLines().clear();
        measuredWidths().clear();
    }
    if (type == QEvent::FontChange || type == QEvent::StyleChange || type == QEvent::ScreenChangeInternal) {
        laidText_.clear();
        laidFont_ = QFont();
        for (Layout &layout : layouts_)
            layout = Layout{};
        naturalWidth_ = -1;
    }
}

QStringList StyledText::shownLines(int width) const
{
    const QMargins margins = contentsMargins();
    return linesAt(width - margins.left() - margins.right());
}

int StyledText::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qsizetype lines = text().isEmpty() ? 0 : linesAt(width - margins.left() - margins.right()).size();
    return static_cast<int>(std::ceil(lines * lineSpacing())) + margins.top() + margins.bottom();
}

QSize StyledText::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int width = static_cast<int>(std::ceil(naturalWidth())) + margins.left() + margins.right() + 1;
    width = qMin(width, maximumWidth());
    return QSize(width, heightForWidth(width));
}

QSize StyledText::minimumSizeHint() const
{
    // Layouts ask heightForWidth at the width they give; the minimum height is
    // that of the text at its natural width, not of a narrow column of it.
    const QFontMetricsF metrics(font());
    const int width = qMin(sizeHint().width(), static_cast<int>(metrics.averageCharWidth() * 8));
    return QSize(width, sizeHint().height());
}

namespace {

qsizetype preparedLineCount = 0;

} // namespace

qsizetype StyledText::preparedLines()
{
    return preparedLineCount;
}

void StyledText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetricsF metrics(font());
    const qreal spacing = lineSpacing();
    // The glyphs sit in the middle of each line box, as the leading is shared above and below.
    qreal top = area.top() + (spacing - metrics.height()) / 2;
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    const QMargins margins = contentsMargins();
    Layout &layout = layoutAt(width() - margins.left() - margins.right());
    if (layout.painted.size() != std::size_t(layout.lines.size())) {
        // The same lines at another width (a text that fits both) are painted as they were there.
        for (const Layout &other : layouts_) {
            if (&other != &layout && !other.painted.empty() && other.lines == layout.lines) {
                layout.painted = other.painted;
                break;
            }
        }
    }
    if (layout.painted.size() != std::size_t(layout.lines.size())) {
        layout.painted.clear();
        layout.painted.reserve(std::size_t(layout.lines.size()));
        for (const QString &line : layout.lines) {
            QStaticText text(line);
            text.setTextFormat(Qt::PlainText);
            text.prepare(painter.transform(), font());
            layout.painted.push_back(std::move(text));
        }
        preparedLineCount += layout.lines.size();
    }
    for (const QStaticText &line : layout.painted) {
        // What a line box aligned to the right or centre leaves beside the line.
        const qreal room = area.width() - line.size().width();
        qreal left = area.left();
        if (horizontal & Qt::AlignRight)
            left += room;
        else if (horizontal & Qt::AlignHCenter)
            left += room / 2;
        painter.drawStaticText(QPointF(left, top), line);
        top += spacing;
    }
}

} // namespace ambrel
