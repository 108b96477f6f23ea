#pragma once

#include <QWidget>

#include <optional>

class QHBoxLayout;

namespace ambrel {

class OverviewPanelHeading;
class PerformanceToggle;

// A performance panel's content: its heading (icon, title, optional
// subtitle), an optional toggle, then the child. From 510 times the text
// scale wide the toggle sits at the heading's end; narrower, on a line of its
// own under the heading, aligned right and shrunk to fit.
class PerformancePanel : public QWidget {
    Q_OBJECT
public:
    PerformancePanel(const QString &icon, const QString &title, const std::optional<QString> &subtitle,
                     PerformanceToggle *toggle, QWidget *child, QWidget *parent = nullptr);

    PerformanceToggle *toggle() const { return toggle_; }
    QWidget *child() const { return child_; }
    // Another subtitle in place; the heading is made again only when it gains or loses one.
    void setSubtitle(const std::optional<QString> &subtitle);
    // Puts `child` where the current child is; the current one is retired.
    void setChild(QWidget *child);
    // True while the toggle sits at the heading's end.
    bool toggleInHeading() const { return toggleInHeading_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeToggle(int width);

    PerformanceToggle *toggle_;
    QWidget *child_;
    QString icon_;
    QString title_;
    std::optional<QString> subtitle_;
    OverviewPanelHeading *heading_ = nullptr;
    QHBoxLayout *headingRow_;
    QHBoxLayout *toggleLine_;
    bool toggleInHeading_ = true;
};

} // namespace ambrel
