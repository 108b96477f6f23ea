#pragma once

#include <boost/json/object.hpp>

#include <QStringList>
#include <QWidget>

namespace ambrel {

// The labelled values of one record: for each key in order, its label in
// muted small text above the selectable value text ("Unavailable" when missing).
class DetailsList : public QWidget {
    Q_OBJECT
public:
    DetailsList(const boost::json::object &record, const QStringList &keys, QWidget *parent = nullptr);

    // All keys of a record, in the record's own order.
    static QStringList keysOf(const boost::json::object &record);
};

} // namespace ambrel
