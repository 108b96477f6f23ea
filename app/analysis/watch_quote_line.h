#pragma once

#include "core/mt5_runner.h"
#include "ui/palette.h"

#include <boost/json/object.hpp>

#include <QWidget>

#include <map>
#include <optional>

namespace ambrel {

// One broker quote of a market sample, keyed by its upper-cased symbol.
using QuoteMap = std::map<QString, boost::json::object>;

// The sample's quotes: its map items by upper-cased symbol, a later one replacing an earlier.
QuoteMap quoteMap(const std::optional<BridgeLocalStatus> &status);

// What a symbol line shows for its quote (all "—" without one).
struct QuoteTexts {
    int digits = 5;
    QString price;
    QString change;
    PaletteRole changeColor = PaletteRole::muted;

    // Throws std::invalid_argument when the quote's digits is there but no number.
    static QuoteTexts of(const std::optional<boost::json::object> &quote);
};

// The round badge of a symbol: a currency sign or metal for the well-known
// bases, else the first letter, in a colour of its own.
struct QuoteBadgeLook {
    QString text;
    std::optional<QColor> color; // none: the palette's accent

    static QuoteBadgeLook of(const QString &symbol);
    // The colour the badge is drawn in; lightened to an HSL lightness of 0.73 in the dark theme.
    QColor shown(const AppPalette &palette) const;
};

class QuoteBadge : public QWidget {
    Q_OBJECT
public:
    explicit QuoteBadge(const QString &symbol, QWidget *parent = nullptr);
    const QuoteBadgeLook &look() const { return look_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QuoteBadgeLook look_;
};

// One line of text in tabular figures, cut with an ellipsis, in a palette role.
class QuoteCell : public QWidget {
    Q_OBJECT
public:
    QuoteCell(const QString &text, const QFont &font, PaletteRole color, Qt::Alignment alignment,
              QWidget *parent = nullptr);
    QString text() const { return text_; }
    PaletteRole color() const { return color_; }
    // The text as it fits the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    PaletteRole color_;
    Qt::Alignment alignment_;
};

// The market watch's three columns, shared by its header and its symbol lines:
// the leading view (flex 3), the price (flex 2) and the change (flex 4), both
// right-aligned.
class WatchQuoteRow : public QWidget {
    Q_OBJECT
public:
    WatchQuoteRow(QWidget *leading, const QString &price, const QString &change, PaletteRole changeColor,
                  QWidget *parent = nullptr);
    QuoteCell *priceCell() const { return price_; }
    QuoteCell *changeCell() const { return change_; }

private:
    QuoteCell *price_;
    QuoteCell *change_;
};

// One watchlist symbol with its last quote and daily change.
class WatchQuoteLine : public QWidget {
    Q_OBJECT
public:
    // Throws as QuoteTexts::of does.
    WatchQuoteLine(const QString &symbol, const std::optional<boost::json::object> &quote,
                   QWidget *parent = nullptr);
    const QuoteTexts &texts() const { return texts_; }
    QuoteBadge *badge() const { return badge_; }
    WatchQuoteRow *row() const { return row_; }

private:
    QuoteTexts texts_;
    QuoteBadge *badge_ = nullptr;
    WatchQuoteRow *row_ = nullptr;
};

} // namespace ambrel
