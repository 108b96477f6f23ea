#pragma once

#include "ui/navigation.h"

#include <QAbstractButton>
#include <QList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace ambrel {

// One page button of the rail: an icon with the page title as its tooltip.
// It shows the page the shell selected and never selects itself on a click,
// so a refused page change leaves the highlight where it was.
class SidebarButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 43;
    static constexpr int kIconSize = 20;
    static constexpr int kTooltipDelayMs = 300;
    static constexpr int kHighlightMs = 160;

    SidebarButton(int page, const QString &icon, const QString &title, QWidget *parent = nullptr);

    int page() const { return page_; }
    QString iconName() const { return icon_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // 0 = no background, 1 = the full selected background (mid-animation in between).
    qreal highlight() const { return highlight_; }
    // Whether the keyboard-focus ring is drawn.
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

    QSize sizeHint() const override { return {64, kHeight}; }

protected:
    bool event(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void showTooltip();

    int page_;
    QString icon_;
    bool selected_ = false;
    // The ring shows for focus the user moved here with the keyboard only: focus that lands on the
    // first button when the window opens or a view goes away would read as the page the user is on.
    bool keyboardFocus_ = false;
    qreal highlight_ = 0;
    QVariantAnimation fade_;
    QTimer hover_;
};

// The page rail of wide windows: the brand mark above five page buttons
// (page 5, Connections, has none). A tap asks the shell to navigate; the
// highlight follows the page the shell then sets.
class PdfSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 64;

    PdfSidebar(int page, WorkspaceNavigate navigate, QWidget *parent = nullptr);

    int page() const { return page_; }
    // The shell's selected page, shown highlighted.
    void setPage(int page);
    const QList<SidebarButton *> &buttons() const { return buttons_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void open(int page);

    int page_;
    WorkspaceNavigate navigate_;
    QList<SidebarButton *> buttons_;
};

} // namespace ambrel
