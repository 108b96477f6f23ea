#pragma once

#include <QWidget>

#include <optional>

namespace ambrel {

// A panel heading row: icon, bold title with an optional subtitle under it,
// and an optional trailing view (taken over by the heading).
class OverviewPanelHeading : public QWidget {
    Q_OBJECT
public:
    OverviewPanelHeading(const QString &icon, const QString &title,
                         const std::optional<QString> &subtitle = std::nullopt, QWidget *trailing = nullptr,
                         QWidget *parent = nullptr);
};

} // namespace ambrel
