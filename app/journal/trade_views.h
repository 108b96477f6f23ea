#pragma once

#include "core/trade_records.h"
#include "journal/journal_format.h"

#include <boost/json/object.hpp>

#include <QLabel>
#include <QWidget>

namespace ambrel {

class IconView;
class JournalData;
class StyledText;

// A record's platform and account: the platform icon, then "{platform} ·
// {account}" in small muted letters, at most `maxLines` lines (1 or 2) cut
// with an ellipsis; the whole text is also the tooltip. The controller's
// account list is read once while building.
class TradeSourceLabel : public QWidget {
    Q_OBJECT
public:
    TradeSourceLabel(const JournalData &data, const TradeRecord &trade, int maxLines = 1,
                     QWidget *parent = nullptr);
    TradeSourceLabel(const JournalData &data, const boost::json::object &trade, int maxLines = 1,
                     QWidget *parent = nullptr);
    TradeSourceLabel(const RefsOf<boost::json::object> &accounts, const TradeRecord &trade, int maxLines = 1,
                     QWidget *parent = nullptr);
    TradeSourceLabel(const RefsOf<boost::json::object> &accounts, const boost::json::object &trade,
                     int maxLines = 1, QWidget *parent = nullptr);
    TradeSourceLabel(const TradeSource &source, int maxLines = 1, QWidget *parent = nullptr);

    QString text() const;
    QString iconName() const;

private:
    IconView *icon_;
    StyledText *label_;
};

// "Long" for a direction of exactly "long", "Short" for anything else, in the
// result colour of that side on a faint fill of the same colour.
class SideBadge : public QLabel {
    Q_OBJECT
public:
    explicit SideBadge(const QString &direction, QWidget *parent = nullptr);

    bool isLong() const { return long_; }
    // Whether a badge for `direction` shows "Long".
    static bool longSide(const QString &direction) { return direction == QLatin1String("long"); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool long_;
};

// Shows a badge for `direction` as the only content of `slot`'s layout, keeping `shown` (the badge
// there now, if any) when it already shows that side. Gives the badge now shown.
SideBadge *showSideBadge(QWidget &slot, SideBadge *shown, const QString &direction);

// One label-and-value line: the muted label in a fixed column, the value
// beside it in the remaining width.
class Detail : public QWidget {
    Q_OBJECT
public:
    Detail(const QString &label, const QString &value, QWidget *parent = nullptr);

    QString label() const;
    QString value() const;

private:
    StyledText *label_;
    StyledText *value_;
};

} // namespace ambrel
