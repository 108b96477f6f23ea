#include "ui/fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QRawFont>
#include <QTextLayout>

namespace ambrel {
namespace {

// Where the font files are: the bundle on macOS, Debian's package folders here.
QStringList fontFolders()
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Resources/fonts")),
            QStringLiteral("/usr/share/fonts/opentype/inter"),
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont")};
}

bool addFont(const QString &fileName)
{
    for (const QString &folder : fontFolders()) {
        const QString path = QDir(folder).filePath(fileName);
        if (QFileInfo::exists(path) && QFontDatabase::addApplicationFont(path) >= 0) return true;
    }
    return false;
}

bool familyKnown(const QString &family)
{
    return QFontDatabase::families().contains(family);
}

// Glyph index to character, from the icon font's character map (all Material
// icons sit in the private use area of the basic plane).
const QHash<quint32, QChar> &glyphCharacters()
{
    static const QHash<quint32, QChar> map = [] {
        QHash<quint32, QChar> characters;
        QString area;
        for (char16_t c = 0xE000; c <= 0xF8FF; ++c)
            area.append(QChar(c));
        const QList<quint32> glyphs = QRawFont::fromFont(materialIconFont(24)).glyphIndexesForString(area);
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            if (glyphs[i] && !characters.contains(glyphs[i])) characters.insert(glyphs[i], area.at(i));
        }
        return characters;
    }();
    return map;
}

// The ink of a filled button, as the style sheet gives its text: the scheme's colour on primary.
QColor onAccent(const AppPalette &palette)
{
    return palette.dark() ? palette.canvas() : palette.surface();
}

class MaterialIconEngine : public QIconEngine {
public:
    MaterialIconEngine(QChar glyph, std::optional<PaletteRole> role, QColor color)
        : glyph_(glyph), role_(role), color_(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setPen(colorFor(mode));
        painter->setFont(materialIconFont(qMin(rect.width(), rect.height())));
        painter->drawText(rect, Qt::AlignCenter, QString(glyph_));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Buttons ask for their icon's pixmap on every paint (each frame of a window being resized):
    // one drawn glyph is kept per colour, size and scale, so a new theme's colour draws anew.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        const QString key = QStringLiteral("ambrel.material:%1:%2:%3x%4@%5")
                                .arg(glyph_.unicode())
                                .arg(colorFor(mode).rgba())
                                .arg(size.width())
                                .arg(size.height())
                                .arg(scale);
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap)) return pixmap;
        pixmap = QPixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(), size), mode, state);
        }
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }

    QIconEngine *clone() const override { return new MaterialIconEngine(glyph_, role_, color_); }
    QString key() const override { return QStringLiteral("ambrel.material"); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        QColor color = role_ ? AppPalette::of(nullptr).color(*role_) : color_;
        if (!role_ && !color_.isValid()) color = onAccent(AppPalette::of(nullptr));
        if (mode == QIcon::Disabled) color.setAlphaF(0.38);
        return color;
    }

    QChar glyph_;
    std::optional<PaletteRole> role_;
    QColor color_;
};

QIcon iconFor(const QString &name, std::optional<PaletteRole> role, const QColor &color)
{
    const std::optional<QChar> glyph = materialGlyph(name);
    if (!glyph) return QIcon();
    return QIcon(new MaterialIconEngine(*glyph, role, color));
}

} // namespace

QStringList appFontFamilies()
{
    return {QStringLiteral("Inter"), QStringLiteral("Segoe UI")};
}

QFont appFont(qreal pixelSize, int weight)
{
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

bool loadAppFonts()
{
    static bool iconsLoaded = false;
    if (iconsLoaded) return true;
    if (!familyKnown(QStringLiteral("Inter"))) {
        for (const char *file :
             {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"}) {
            addFont(QString::fromLatin1(file));
        }
    }
    // Loaded as an application font even where the system has it, so the
    // bundle's copy is the one used.
    iconsLoaded = addFont(QStringLiteral("MaterialIcons-Regular.ttf")) || familyKnown(kMaterialIconFamily);
    return iconsLoaded;
}

QFont materialIconFont(qreal pixelSize)
{
    QFont font(kMaterialIconFamily);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

std::optional<QChar> materialGlyph(const QString &name)
{
    static QHash<QString, std::optional<QChar>> known;
    if (const auto found = known.constFind(name); found != known.constEnd()) return *found;
    loadAppFonts();
    std::optional<QChar> glyph;
    QTextLayout layout(name, materialIconFont(24));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // A known name shapes into one ligature glyph; an unknown one stays letters.
    if (!name.isEmpty() && runs.size() == 1 && runs.front().glyphIndexes().size() == 1) {
        const auto character = glyphCharacters().constFind(runs.front().glyphIndexes().front());
        if (character != glyphCharacters().constEnd()) glyph = *character;
    }
    known.insert(name, glyph);
    return glyph;
}

QIcon materialIcon(const QString &name, PaletteRole role)
{
    return iconFor(name, role, QColor());
}

QIcon materialIcon(const QString &name, const QColor &color)
{
    return iconFor(name, std::nullopt, color.isValid() ? color : QColor(Qt::black));
}

QIcon filledButtonIcon(const QString &name)
{
    return iconFor(name, std::nullopt, QColor());
}

} // namespace ambrel
