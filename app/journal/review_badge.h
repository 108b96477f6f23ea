#pragma once

#include "core/record.h"

#include <boost/json/object.hpp>

#include <QLabel>
#include <QString>

namespace ambrel {

// The service's review state of a trade: its review's "status" as text when
// present, else "draft" once anything was written, else "to_review".
QString reviewState(const boost::json::object &trade);
QString reviewState(const RecordObject &trade);
// "Reviewed", "Draft", or "To review" for every other state.
QString reviewLabel(const boost::json::object &trade);
QString reviewLabel(const RecordObject &trade);

// The small badge that shows a trade's review state and label.
class ReviewBadge : public QLabel {
    Q_OBJECT
public:
    explicit ReviewBadge(const boost::json::object &trade, QWidget *parent = nullptr);
    explicit ReviewBadge(const RecordObject &trade, QWidget *parent = nullptr);

    const QString &state() const { return state_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReviewBadge(const QString &label, const QString &state, QWidget *parent);

    QString state_;
};

} // namespace ambrel
