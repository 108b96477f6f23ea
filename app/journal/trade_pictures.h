#pragma once

#include "core/record.h"

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace ambrel {

class ControllerSession;
class JournalData;

// The inspector's trade pictures, kept beside the journal data rather than by the inspector, which a
// page switch destroys: what the two evidence requests answered, the picture decoded, and its scaled
// copies per box size. A page built again then shows the picture in its first frame without asking.
// Bounded by bytes; everything goes when the user changes, and a new journal answer keeps only the
// pictures of trades it holds unchanged (an unchanged refresh keeps the answer, so all of them).
class TradePictures : public QObject {
    Q_OBJECT
public:
    struct Picture {
        // None: the service holds no picture for the trade.
        std::optional<QByteArray> bytes;
        std::optional<QString> caption;
        QImage image;
    };

    // The one of the journal `data`, made at the first call; it goes with the data, as `session`
    // does (both parts of one controller).
    static TradePictures &of(const JournalData &data, const ControllerSession &session);

    // The picture loaded from `endpoint` for the signed-in user under the held journal answer.
    std::shared_ptr<const Picture> find(const QString &endpoint);
    // Keeps what a load of `trade`'s `endpoint` found, begun by `user` under the journal answer
    // `journal`, if that user is still signed in and that answer still held.
    void keep(const QString &endpoint, const boost::json::object &trade, const std::optional<QString> &user,
              const std::weak_ptr<const RecordValue> &journal, Picture picture);
    // The kept picture of `endpoint` scaled to `size`, or a null pixmap.
    QPixmap scaled(const QString &endpoint, QSize size);
    // Keeps `pixmap` as `endpoint`'s picture scaled to `size`, beside the copies of the sizes asked
    // for last: up to kScaledSizes of them.
    void keepScaled(const QString &endpoint, QSize size, const QPixmap &pixmap);

    qsizetype bytes() const { return bytes_; }
    qsizetype count() const { return kept_.size(); }
    void clear();

    static constexpr qsizetype kMaxBytes = 24 * 1024 * 1024;
    // A box shows its picture at one size: a window dragged to new sizes would otherwise keep a
    // copy per frame's size, and those would push the other trades' pictures out.
    static constexpr qsizetype kScaledSizes = 2;

private:
    TradePictures(const JournalData &data, const ControllerSession &session);
    // Drops everything if the user changed; under a new journal answer, what it does not hold unchanged.
    void dropStale();
    void shrink();

    struct Kept {
        std::shared_ptr<const Picture> picture;
        // The trade as it was when loaded: a new journal answer that changed it drops the picture.
        boost::json::object trade;
        QHash<quint64, QPixmap> scaled;
        // The sizes of `scaled`, the one asked for last at the end.
        QList<quint64> scaledOrder;
        qsizetype bytes = 0;
        std::uint64_t used = 0;
    };
    const JournalData &data_;
    const ControllerSession &session_;
    std::optional<QString> user_;
    std::weak_ptr<const RecordValue> journal_;
    QHash<QString, Kept> kept_;
    qsizetype bytes_ = 0;
    std::uint64_t clock_ = 0;
};

} // namespace ambrel
