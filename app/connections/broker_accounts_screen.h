#pragma once

#include "core/json.h"

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace ambrel {

class JournalController;

// The user's broker and exchange accounts of every environment, each leading to the view that
// manages it, with "Add broker", the trade-file imports and, for Coinbase users, the holdings and
// the regular Coinbase activity. Everything it opens goes into a workspace panel; it sends no
// request itself and follows the controller's accounts.
class BrokerAccountsScreen : public QWidget {
    Q_OBJECT
public:
    explicit BrokerAccountsScreen(JournalController &controller, QWidget *parent = nullptr);

    // Whether accounts of this provider are listed here (not file-import accounts such as TradingView).
    static bool isBrokerProvider(const QString &provider);

private:
    void showAccounts();
    void addCard(const QString &id, const QString &name, const QString &provider, const QString &environment);
    void open(const QString &title, QWidget *view);

    JournalController &controller_;
    QVBoxLayout *cards_ = nullptr;
    QWidget *coinbaseRows_ = nullptr;
    // The accounts answer the cards were built from; a notify with the same one changes nothing.
    JsonDocument shownAccounts_;
    bool shown_ = false;
};

} // namespace ambrel
