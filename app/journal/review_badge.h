#pragma once

#include "core/record.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QLabel>
#include <QString>

namespace ambrel {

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
