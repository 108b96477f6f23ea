#pragma once

#include "core/controller.h"

#include <boost/json/object.hpp>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ambrel {

class BodyScroll;
class Glass;
class PdfPills;
class StyledText;

// One row of the Connections page's account list: the account's mark, its name and a line of its
// environment and source. The whole row is the button; the shown account's row is highlighted.
class ConnectionsAccountRow : public QToolButton {
    Q_OBJECT
public:
    ConnectionsAccountRow(const QString &id, const QString &name, const QString &provider,
                          const QString &environment, QWidget *parent = nullptr);

    const QString &accountId() const { return id_; }
    QString name() const;
    QString line() const;
    QString mark() const;
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    // As tall as its texts at the width it has (the name takes up to two lines).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString id_;
    QLabel *name_;
    QLabel *line_;
    QString mark_;
    bool highlighted_ = false;
};

// The Connections page's state and view (a widget, as the page's parts are kept by it): the tab,
// the account last tapped and the sub-view shown in place of the tab content. It keeps no data of
// its own: the accounts are the controller's, read again on every notify, and the details of the
// shown account are made afresh only when another account (by id and provider) is shown, so the
// view embedded there keeps what the user typed through every notify.
class PdfConnectionsState : public QWidget {
    Q_OBJECT
public:
    enum Tab { accountsTab = 0, importsTab = 1, dataToolsTab = 2 };
    // The list stands beside the details from this width on.
    static constexpr int kSideBySideFrom = 851;
    static constexpr int kListWidth = 270;
    static constexpr int kGap = 16;
    static constexpr int kMarkSize = 44;
    // Without a height of its own (in a scrolling panel) the side-by-side views are the window's height
    // less this, within the range below.
    static constexpr int kUnboundedInset = 295;
    static constexpr int kMinUnboundedHeight = 280;
    static constexpr int kMaxUnboundedHeight = 1000;

    // `accountId` is the account shown first (its Accounts tab), as if its row had been tapped.
    PdfConnectionsState(JournalController &controller, std::optional<QString> accountId = std::nullopt,
                        QWidget *parent = nullptr);

    int tab() const { return tab_; }
    const std::optional<QString> &selectedAccountId() const { return selectedAccountId_; }
    QWidget *subview() const { return subview_; }
    const QString &subviewTitle() const { return subviewTitle_; }

    // Another tab; any sub-view closes.
    void setTab(int tab);
    // As a tap on the account's row.
    void selectAccount(const QString &id);
    // Shows the Accounts tab on the account with that id (the first account when it is not listed).
    void showAccount(const QString &id);
    // Shows `view` in place of the tab content, titled `title`, until Back or a tab change.
    void open(const QString &title, QWidget *view);
    void closeSubview();

    // The accounts of the controller's current environment, in their order.
    const std::vector<const boost::json::object *> &listedAccounts() const { return listed_; }
    // The listed account whose id equals the selection, else the first; none when none is listed.
    const boost::json::object *shownAccount() const;
    // The view the shown account's details hold (its sync panel, key screen or import line); none
    // without an account.
    QWidget *accountView() const { return accountView_; }
    QScrollArea *detailsScroll() const { return detailsScroll_; }
    // The key the details are kept by: "account-details-" + id + "-" + provider; empty without account.
    const QString &detailsKey() const { return detailsKey_; }
    bool sideBySide() const { return sideBySide_; }
    // False inside a scrolling view (a workspace panel), where the page grows with its content.
    bool heightBounded() const { return bounded_; }

    // The mark of an account in the list: "mt5" for MetaTrader 5, every other provider its own text.
    static QString listMark(const QString &provider);
    // The mark of the details heading: "mt5" and "mt4" for the terminals, others their own text.
    static QString headingMark(const QString &provider);
    // The source in a list row's line: "File import" for TradingView, else the provider as a label.
    static QString sourceText(const QString &provider);
    static QString accountLine(const QString &environment, const QString &provider);

Q_SIGNALS:
    void changed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshView();
    void readAccounts();
    void rebuildList();
    void rebuildDetails();
    QWidget *buildDetails(const boost::json::object &account);
    QWidget *buildProviderView(const QString &id, const QString &provider);
    QWidget *buildImports();
    QWidget *buildDataTools();
    QWidget *buildSubviewPanel();
    void showBody();
    // Places the list and the details for the width and the height the page has now.
    void arrange(bool force = false);
    int unboundedHeight() const;

    JournalController &controller_;
    int tab_ = accountsTab;
    std::optional<QString> selectedAccountId_;
    QPointer<QWidget> subview_;
    QString subviewTitle_;

    RecordList accounts_;
    std::vector<const boost::json::object *> listed_;
    QStringList listSignature_;
    QString detailsKey_;
    bool sideBySide_ = false;
    bool bounded_ = true;
    bool arranged_ = false;

    PdfPills *tabs_ = nullptr;
    QPushButton *addAccount_ = nullptr;
    QVBoxLayout *bodyLayout_ = nullptr;
    // The Accounts tab: the list and the details panels, moved between the arrangements.
    QWidget *accountsBody_ = nullptr;
    QHBoxLayout *sideLayout_ = nullptr;
    QScrollArea *listScroll_ = nullptr;
    QScrollArea *detailsScroll_ = nullptr;
    QVBoxLayout *listHolder_ = nullptr;
    QVBoxLayout *detailsHolder_ = nullptr;
    BodyScroll *stackedScroll_ = nullptr;
    QVBoxLayout *stackedHolder_ = nullptr;
    Glass *listPanel_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
    Glass *detailsPanel_ = nullptr;
    QPointer<QWidget> details_;
    QPointer<QWidget> accountView_;
    StyledText *detailsName_ = nullptr;
    StyledText *detailsEnvironment_ = nullptr;
    // The other bodies, each scrolling within the page's height.
    BodyScroll *importsBody_ = nullptr;
    BodyScroll *toolsBody_ = nullptr;
    BodyScroll *subviewBody_ = nullptr;
    QLabel *subviewLabel_ = nullptr;
    QVBoxLayout *subviewSlot_ = nullptr;
};

// The workspace's Connections page: every source of trades, by account, with the trade-file imports,
// the data tools and the setup wizard. Open it on one account with `accountId` (for the workspace's
// page, WorkspaceState::openConnections does the same).
class PdfConnections : public QWidget {
    Q_OBJECT
public:
    explicit PdfConnections(JournalController &controller, std::optional<QString> accountId = std::nullopt,
                            QWidget *parent = nullptr);

    PdfConnectionsState &state() const { return *state_; }

private:
    PdfConnectionsState *state_;
};

} // namespace ambrel
