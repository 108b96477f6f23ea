#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

class QWidget;

namespace ambrel {

// A page's store of view state (an expandable section's open or closed state):
// attached to the page's widget, it lives as long as the page, survives the
// rebuilds and scrolling of everything below it, and is never saved.
class PageStorage : public QObject {
    Q_OBJECT
public:
    // Attaches itself to `host` (as its child).
    explicit PageStorage(QWidget &host);

    // The nearest store above `context`, or none.
    static PageStorage *of(const QWidget *context);

    QVariant value(const QString &key) const { return values_.value(key); }
    void setValue(const QString &key, const QVariant &value) { values_.insert(key, value); }

private:
    QHash<QString, QVariant> values_;
};

} // namespace ambrel
