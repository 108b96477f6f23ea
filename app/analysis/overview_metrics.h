#pragma once

#include "analysis/realized_curve.h"
#include "ui/glass.h"
#include "ui/palette.h"

#include <boost/json/object.hpp>

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;

namespace ambrel {

class JournalData;
class StyledText;

// What one headline card shows.
struct OverviewCardFace {
    QString icon;
    QString label;
    QString value;
    PaletteRole color = PaletteRole::ink;
    bool opensPositions = false;
};

// A headline figure on one line in tabular figures, shrunk to fit its width.
class FittedFigure : public QWidget {
    Q_OBJECT
public:
    FittedFigure(const QString &text, qreal pixelSize, PaletteRole color, QWidget *parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString &text, PaletteRole color);
    PaletteRole color() const { return color_; }
    qreal pixelSize() const { return pixelSize_; }
    // The font the text is painted in at the current width.
    QFont fittedFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    qreal pixelSize_;
    PaletteRole color_;
};

// One headline card: a standard panel whose whole face runs its action. The
// icon tile shows from 200 wide, the first card's small curve from 250.
class OverviewMetricCard : public Glass {
    Q_OBJECT
public:
    OverviewMetricCard(const OverviewCardFace &face, PaletteRole tile, std::optional<QString> period,
                       CurveValues spark, std::function<void()> onTap, QWidget *parent = nullptr);

    const OverviewCardFace &face() const { return face_; }
    // Whether the card can show this face in place: the same kind of card with the same parts.
    bool takes(const OverviewCardFace &face, PaletteRole tile, const std::optional<QString> &period,
               const CurveValues &spark) const;
    void setFace(const OverviewCardFace &face, const std::optional<QString> &period, CurveValues spark);
    FittedFigure *figure() const { return figure_; }
    QWidget *tile() const { return tile_; }
    CurveCanvas *sparkline() const { return spark_; }

    static bool showsTile(qreal width) { return width >= 200; }
    static bool showsSparkline(qreal width, std::size_t values) { return width >= 250 && values > 2; }

Q_SIGNALS:
    void activated();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeSparkline();

    OverviewCardFace face_;
    PaletteRole tileRole_;
    PaletteRole sparkColor_;
    CurveValues sparkValues_;
    StyledText *label_ = nullptr;
    FittedFigure *figure_ = nullptr;
    StyledText *period_ = nullptr;
    QWidget *tile_ = nullptr;
    QWidget *sparkSlot_ = nullptr;
    CurveCanvas *spark_ = nullptr;
};

// The four headline cards of the Overview: net realized result with its period
// and small curve, win rate, closed trades and open positions. Read from the
// journal data's performance summary and journal; every card opens the journal.
class OverviewMetrics : public QWidget {
    Q_OBJECT
public:
    // Throws std::runtime_error when the performance "metrics" is there but no map.
    OverviewMetrics(const JournalData &data, QString currency, std::function<void()> onOpenJournal,
                    std::function<void()> onOpenPositions, QWidget *parent = nullptr);

    // Reads the journal data again; the cards are made anew only when what they show changed.
    // Throws as the constructor does.
    void refresh(const QString &currency);
    // The same with the journal data's current trades and open-position count, read by the caller.
    void refresh(const QString &currency, const TradeList &trades, std::size_t positions);

    static int cardsPerRow(qreal width, double textScale);
    static qreal cardWidth(qreal width, int perRow);
    // The metrics map of a performance answer; none stands in for a missing one.
    static const boost::json::object *metricsOf(const JsonDocument &performance);
    static std::vector<OverviewCardFace> faces(const boost::json::object *metrics, const QString &currency,
                                               std::size_t positions);

    int perRow() const { return perRow_; }
    QList<OverviewMetricCard *> cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Shown {
        const void *performance = nullptr;
        const void *trades = nullptr;
        std::size_t tradeCount = 0;
        std::size_t positions = 0;
        QString period;
        QString currency;
        bool operator==(const Shown &) const = default;
    };
    void rebuild(const boost::json::object *metrics, const TradeList &trades, std::size_t positions,
                 const QString &period);
    void placeCards();

    const JournalData &data_;
    QString currency_;
    std::function<void()> onOpenJournal_;
    std::function<void()> onOpenPositions_;
    std::optional<Shown> shown_;
    QGridLayout *grid_ = nullptr;
    QList<OverviewMetricCard *> cards_;
    int perRow_ = 0;
};

} // namespace ambrel
