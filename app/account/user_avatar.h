#pragma once

#include <boost/json/object.hpp>

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QNetworkReply;

namespace ambrel {

// The initial an avatar shows without a photo: the first user-perceived character of the trimmed
// name, upper-cased (an accented letter, a flag or an emoji with its modifiers stays whole); "T" for
// an empty or blank name.
QString avatarInitial(const QString &displayName);

// Whether an avatar address may be loaded: https, no user information, and a host under the sign-in
// provider's photo domain (`domain` itself, or a host merely containing it, does not count).
bool isAvatarPhotoAddress(const QString &address, const QString &domain);

// The small round picture of the user: their photo from the sign-in provider, else their initial.
// The photo is fetched without the session token, refused above kMaxPhotoBytes, and the initial
// shows while it loads and whenever loading fails.
class UserAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 34;
    static constexpr qint64 kMaxPhotoBytes = 512 * 1024;

    // `user` is the signed-in user's record, or an empty one.
    explicit UserAvatar(const boost::json::object &user, QWidget *parent = nullptr);
    ~UserAvatar() override;

    QString initial() const { return initial_; }
    bool showsPhoto() const { return !photo_.isNull(); }
    // The address the avatar loads its photo from; empty when it shows the initial only.
    QString photoAddress() const { return photoAddress_; }

    QSize sizeHint() const override { return {kSize, kSize}; }

Q_SIGNALS:
    // The photo fetch ended (shown, refused or failed).
    void photoSettled();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadPhoto();
    void photoArrived(QNetworkReply *reply);

    QString initial_;
    QString photoAddress_;
    QPixmap photo_;
    QPointer<QNetworkReply> reply_;
};

} // namespace ambrel
