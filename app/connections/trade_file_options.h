#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

namespace ambrel {

class IconView;

// The collapsible "Have a trade file instead?" choice: expanded, it offers
// "TradingView CSV" and "MT5 report" and tells its owner which was pressed
// (true for the MT5 report). Its open state is kept in the enclosing page's
// storage under "broker-file-import", so it survives the page's rebuilds.
class TradeFileOptions : public QWidget {
    Q_OBJECT
public:
    static inline const QString kStorageKey = QStringLiteral("broker-file-import");

    explicit TradeFileOptions(std::function<void(bool mt5Report)> onChoose, QWidget *parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::function<void(bool)> onChoose_;
    QToolButton *header_;
    IconView *chevron_;
    QWidget *choices_;
    QWidget *space_;
    bool expanded_ = false;
    bool restored_ = false;
};

} // namespace ambrel
