/*
 * Draws the user's round picture and fetches the photo for it. The constructor takes the initial
 * from the name and checks the photo address; one that passes is looked up in the pixmap cache and
 * requested over the network only on a miss. A finished request ends in photoArrived, which keeps
 * and caches a usable picture and then signals. Painting depends on photo_ alone: while it is
 * null, the initial is drawn.
 */
#include "account/user_avatar.h"

#include "core/json.h"
#include "core/service_config.h"
#include "core/trade_records.h"
#include "ui/palette.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace ambrel {
namespace {

// QPixmapCache is shared by the whole application, so the prefix keeps these entries apart from
// other keys.
QString cacheKey(const QString &address)
{
    return QStringLiteral("user-avatar:") + address;
}

} // namespace

QString avatarInitial(const QString &displayName)
{
    const QString name = displayName.trimmed();
    if (name.isEmpty()) return QStringLiteral("T");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // toNextBoundary gives -1 when it finds no boundary; the whole name is then used. For " anna "
    // the boundary is 1 and the result "A".
    return name.left(end > 0 ? end : name.size()).toUpper();
}

bool isAvatarPhotoAddress(const QString &address, const QString &domain)
{
    if (address.isEmpty() || domain.isEmpty()) return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https")) return false;
    // An "@" with nothing before it leaves userInfo empty, so the raw text is searched too. Split
    // at slashes, an https address has "https:", an empty part and then the host part, which is
    // section 2.
    if (!url.userInfo().isEmpty() || address.section(QLatin1Char('/'), 2, 2).contains(QLatin1Char('@')))
        return false;
    const QString host = url.host().toLower();
    // The added dot forces a match at a label boundary: with domain "photos.test", the host
    // "a.photos.test" passes and "myphotos.test" does not.
    return host.endsWith(QLatin1Char('.') + domain.toLower());
}

UserAvatar::UserAvatar(const boost::json::object &user, QWidget *parent)
    : QWidget(parent), initial_(avatarInitial(textUnder(user, "display_name")))
{
    setObjectName(QStringLiteral("userAvatar"));
    setFixedSize(kSize, kSize);
    const QString address = textUnder(user, "avatar_url");
    if (isAvatarPhotoAddress(address, builtInProfilePhotoDomain())) {
        photoAddress_ = address;
        loadPhoto();
    }
}

UserAvatar::~UserAvatar()
{
    // Aborting emits finished, so photoArrived can still run from here; the members it uses are
    // destroyed only after this body.
    if (reply_) reply_->abort();
}

void UserAvatar::loadPhoto()
{
    // A hit fills photo_ at once, without a request and without photoSettled.
    if (QPixmapCache::find(cacheKey(photoAddress_), &photo_)) return;
    auto *client = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(photoAddress_)};
    // A photo address never carries the journal's session: this request has no Authorization header,
    // follows no redirect and keeps no cookies.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(20000);
    QNetworkReply *reply = client->get(request);
    reply_ = reply;
    // The total is -1 when the server announces no size, so the bytes received are checked as
    // well.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > kMaxPhotoBytes || total > kMaxPhotoBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { photoArrived(reply); });
}

void UserAvatar::photoArrived(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect that is not followed ends without an error, so the status must be checked too.
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        // One byte over the limit is enough to tell a photo of exactly 524288 bytes, which is
        // accepted, from a larger one.
        const QByteArray bytes = reply->read(kMaxPhotoBytes + 1);
        QPixmap picture;
        if (bytes.size() <= kMaxPhotoBytes && picture.loadFromData(bytes) && !picture.isNull()) {
            photo_ = picture;
            QPixmapCache::insert(cacheKey(photoAddress_), photo_);
            update();
        }
    }
    Q_EMIT photoSettled();
}

void UserAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, kSize, kSize);
    QPainterPath clip;
    clip.addEllipse(circle);
    const AppPalette palette = AppPalette::of(this);
    if (!photo_.isNull()) {
        painter.setClipPath(clip);
        // Cover the square: scale the shorter side to it and centre the rest.
        const QPixmap scaled = photo_.scaled(kSize * devicePixelRatio(), kSize * devicePixelRatio(),
                                             Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // At a pixel ratio of 2 the square is 68 pixels: a 200 by 100 photo is scaled to 136 by
        // 68, and the source starts at x = (136 - 68) / 2 = 34.
        const QRectF source((scaled.width() - kSize * devicePixelRatio()) / 2.0,
                            (scaled.height() - kSize * devicePixelRatio()) / 2.0, kSize * devicePixelRatio(),
                            kSize * devicePixelRatio());
        painter.drawPixmap(circle, scaled, source);
        return;
    }
    painter.fillPath(clip, palette.fill());
    painter.setPen(QPen(palette.line(), 1));
    // Half a pixel inwards keeps the whole width of the centred pen inside the widget.
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(palette.ink());
    painter.drawText(circle, Qt::AlignCenter, initial_);
}

} // namespace ambrel
