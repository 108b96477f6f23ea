#pragma once

// Readers and painting helpers shared by the session calendar's files; not for use outside them.

#include "core/json.h"
#include "core/trade_records.h"
#include "ui/palette.h"

#include <boost/json/object.hpp>

#include <QDate>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace ambrel {

class StyledText;

namespace calendar_parts {

QString englishDate(const QDate &date, const QString &pattern);
StyledText *mutedText(const QString &text, int size);

// The application's style sheet as a number, hashed again only when the sheet is another text.
QString styleSheetStamp();
// What the size and look of the page's painted parts follow besides their own content: the
// application's style sheet and font, and the brightness and surface at `context`. Part of every
// key under which those parts are kept across days, refreshes and visits.
QString lookStamp(const QWidget *context);

// A part painted once into a picture filled with the panel's surface (the panels here are `Glass`,
// a plain surface), kept in the application's pixmap cache under `key` and drawn from there while
// its look stays the same.
template <typename Paint>
void drawKept(QPainter &painter, const QWidget *context, QPoint at, QSize size, const QString &key,
              Paint paint)
{
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        const qreal ratio = context->devicePixelRatioF();
        picture = QPixmap((QSizeF(size) * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        picture.fill(AppPalette::of(context).surface());
        paint(picture);
        QPixmapCache::insert(key, picture);
    }
    painter.drawPixmap(at, picture);
}

} // namespace calendar_parts
} // namespace ambrel
