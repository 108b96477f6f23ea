#pragma once

#include "core/connection_requests.h"
#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QToolButton;

namespace ambrel {

class IconView;
class JournalController;
class MenuPopover;
class Mt5Runner;

// One row of the status bar's broker menu: a terminal account that its runner counts as connected,
// or an exchange connection that is connected or keeps its regular history going. The record is the
// service's row as the runner or the controller held it when the menu was built.
class ConnectedBroker {
public:
    // A terminal account of `runner`'s family ("mt5" or "mt4").
    ConnectedBroker(boost::json::object record, QString provider, QString label, QString detail,
                    Mt5Runner *runner);

    const boost::json::object &record() const { return record_; }
    const QString &provider() const { return provider_; }
    const QString &label() const { return label_; }
    const QString &detail() const { return detail_; }
    // The runner that mirrors a terminal account; none for an exchange connection (and once the
    // runner is gone).
    Mt5Runner *runner() const;
    bool isTerminal() const { return terminal_; }
    ConnectionKind kind() const;

    QString id() const;
    std::optional<QString> accountId() const;
    // An exchange connection can always be asked to sync; a terminal account only with a saved
    // profile on this computer.
    bool canSync() const;
    // This computer's state of the account when it has one, else the service's.
    bool syncing() const;
    QString path() const;

private:
    boost::json::object record_;
    QString provider_;
    QString label_;
    QString detail_;
    QPointer<Mt5Runner> runner_;
    bool terminal_;
};

class BrokerStatusMenu;

// The broker menu's logic: the rows derived afresh on every build, whether the menu is open, and
// the one sync or disconnect at a time. Lives as long as its view; the view being gone is what
// "no longer shown" means to the steps after each wait.
class BrokerStatusMenuState : public QObject {
    Q_OBJECT
public:
    BrokerStatusMenuState(JournalController &controller, WorkspaceGuard guard, BrokerStatusMenu &view);

    // Terminal accounts (MT5, then MT4, each in its runner's order), then exchange connections in
    // the controller's order.
    std::vector<ConnectedBroker> connections() const;
    bool busy() const { return busy_; }
    bool menuOpen() const { return menuOpen_; }

    void openMenu();
    void closeMenu();
    void toggleMenu();

    // Sync now, or disconnect after a confirmation; ends with a snack bar while the menu is shown.
    QCoro::Task<> update(ConnectedBroker row, bool disconnect);
    // Opens the connection's settings in a workspace panel titled with the row's label, once the
    // open editors may be left.
    QCoro::Task<> manage(ConnectedBroker row);

Q_SIGNALS:
    void changed();
    void menuOpenChanged(bool open);

private:
    void setBusy(bool busy);
    void showSnack(const QString &text) const;

    QPointer<JournalController> controller_;
    WorkspaceGuard guard_;
    BrokerStatusMenu &view_;
    bool busy_ = false;
    bool menuOpen_ = false;
};

// The page that "Manage connection" opens for a row: the terminal family's sync panel for a terminal
// account, the exchange key screen for a Coinbase connection, the Connections page for any other.
QWidget *brokerManagePage(JournalController &controller, const ConnectedBroker &row);

// The status bar's "Brokers · {count} connected" button and the menu it opens: every connected
// terminal account and exchange connection, each with its own options.
class BrokerStatusMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuGap = 6;
    static constexpr int kMenuMaxWidth = 326;
    static constexpr int kMenuMaxHeight = 370;

    BrokerStatusMenu(JournalController &controller, WorkspaceGuard guard, QWidget *parent = nullptr);

    BrokerStatusMenuState &state() const { return *state_; }
    MenuPopover *popover() const { return popover_; }
    QString buttonText() const { return fullText_; }
    IconView *icon() const { return icon_; }

    // Re-derives the rows: the button's count and, while the menu is open, the menu's rows.
    void refreshView();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showMenu(bool open);
    // Builds the menu's rows; unless `fresh`, only when they differ from those shown.
    void fillMenu(const std::vector<ConnectedBroker> &rows, bool fresh);
    QWidget *buildRow(const ConnectedBroker &row, QWidget *parent);
    void openRowOptions(const ConnectedBroker &row, QToolButton *anchor);
    void elide();

    QPointer<JournalController> controller_;
    BrokerStatusMenuState *state_;
    IconView *icon_;
    QLabel *text_;
    IconView *chevron_;
    MenuPopover *popover_;
    QString fullText_;
    // What the open menu shows, so a rebuild that changes nothing leaves its rows (and an open
    // row menu) alone.
    QStringList shownRows_;
};

} // namespace ambrel
