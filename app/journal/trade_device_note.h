#pragma once

#include <QCoroTask>

#include <boost/json/object.hpp>

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ambrel {

class DeviceNotes;

// The trade review's writing as a note on this computer: the user's notes store, opened for each
// trade the review shows, and the review note in it.
class TradeDeviceNote : public QObject {
    Q_OBJECT
public:
    explicit TradeDeviceNote(QObject *parent = nullptr);
    ~TradeDeviceNote() override;

    // Opens the notes store of `userId` afresh. True once it is held; false without a user, or when a
    // later open or the review's end overtook this one (its store is then let go).
    QCoro::Task<bool> open(QString baseAddress, std::optional<QString> userId);
    // Writes the review note of `trade` with the form's two texts; the failure text, or none.
    QCoro::Task<std::optional<QString>> write(boost::json::object trade, QString reason, QString lessons);
    // The review note of `trade` in the store held, if any.
    std::optional<boost::json::object> noteOf(const boost::json::object &trade) const;

    DeviceNotes *notes() const { return notes_.get(); }
    int generation() const { return generation_; }

    // The review note among the records: the first of kind "review" whose "trade" is the key.
    static std::optional<boost::json::object> reviewNoteOf(const DeviceNotes &notes, const QString &tradeKey);

private:
    std::unique_ptr<DeviceNotes> notes_;
    int generation_ = 0;
};

} // namespace ambrel
