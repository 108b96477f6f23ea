#pragma once

#include <QWidget>

#include <optional>

namespace ambrel {

class StyledText;

// A panel heading row: icon, bold title with an optional subtitle under it,
// and an optional trailing view (taken over by the heading).
class OverviewPanelHeading : public QWidget {
    Q_OBJECT
public:
    OverviewPanelHeading(const QString &icon, const QString &title,
                         const std::optional<QString> &subtitle = std::nullopt, QWidget *trailing = nullptr,
                         QWidget *parent = nullptr);

    QString title() const;
    // Sets the title's and the subtitle's texts in place (a heading made without a subtitle keeps none).
    void setTexts(const QString &title, const QString &subtitle = QString());

private:
    StyledText *title_ = nullptr;
    StyledText *subtitle_ = nullptr;
};

} // namespace ambrel
