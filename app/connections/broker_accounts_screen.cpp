/*
 * Lists the connected broker accounts as cards and opens the matching view in a workspace panel
 * when one is clicked. The constructor lays out the fixed parts, and showAccounts rebuilds the
 * cards whenever the journal data brings a different account list. Two further rows, for holdings
 * and activity, appear only while a Coinbase account is among them. Views are created at the click
 * and go through open, which starts the panel as a detached task.
 */
#include "connections/broker_accounts_screen.h"

#include "connections/activity_screen.h"
#include "connections/broker_setup_screen.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/trade_file_options.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/feature_parts.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/list_row.h"
#include "ui/open_workspace_panel.h"
#include "ui/page_factory.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// MetaTrader 4 and both Binance providers fall through to the upload icon, which fits their cards
// opening the import screen.
QString cardIcon(const QString &provider)
{
    if (provider == QStringLiteral("coinbase")) return QStringLiteral("monetization_on");
    if (provider == QStringLiteral("metatrader5")) return QStringLiteral("candlestick_chart");
    return QStringLiteral("upload_file");
}

// Opened from a click; the screen may be gone by the time the panel closes.
QCoro::Task<> openPanel(QPointer<QWidget> context, QString title, QPointer<QWidget> view,
                        JournalController *controller)
{
    // Both pointers are guarded and held by the coroutine itself, so a widget deleted before this
    // point reads as null and no panel opens.
    if (context && view) co_await openWorkspacePanel(context, std::move(title), view, controller);
}

} // namespace

BrokerAccountsScreen::BrokerAccountsScreen(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("brokerAccountsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *bar = new QHBoxLayout;
    auto *add =
        featureButton(QStringLiteral("Add broker"), QStringLiteral("addBroker"), ButtonVariant::filled, this);
    add->setIcon(filledButtonIcon(QStringLiteral("add")));
    connect(add, &QPushButton::clicked, this, [this] {
        startDetached(openBrokerSetupPanel(this, &controller_, QStringLiteral("Connect your broker")));
    });
    bar->addWidget(add);
    bar->addStretch();
    layout->addLayout(bar);

    cards_ = new QVBoxLayout;
    cards_->setSpacing(4);
    layout->addLayout(cards_);

    layout->addWidget(new TradeFileOptions(
        [this](bool mt5Report) {
            if (mt5Report)
                open(QStringLiteral("Import MT5 report"), new Metatrader5Screen(controller_, true));
            else
                open(QStringLiteral("Import TradingView CSV"), new ImportScreen(controller_));
        },
        this));

    // One widget holds both rows, so showAccounts can show or hide them with a single call.
    coinbaseRows_ = new QWidget(this);
    auto *coinbase = new QVBoxLayout(coinbaseRows_);
    coinbase->setContentsMargins(0, 0, 0, 0);
    coinbase->setSpacing(4);
    auto *holdings =
        new ListRow(QStringLiteral("account_balance_wallet"), QStringLiteral("Holdings & costs"));
    holdings->setObjectName(QStringLiteral("brokerHoldings"));
    // The page is made on each click, so opening it again starts with a new one.
    connect(holdings, &ListRow::clicked, this, [this] {
        open(QStringLiteral("Holdings & costs"), makePage(SharedPage::holdings, controller_));
    });
    coinbase->addWidget(holdings);
    auto *activity = new ListRow(QStringLiteral("currency_exchange"), QStringLiteral("Coinbase activity"));
    activity->setObjectName(QStringLiteral("brokerActivity"));
    connect(activity, &ListRow::clicked, this,
            [this] { open(QStringLiteral("Coinbase activity"), new ActivityScreen(controller_)); });
    coinbase->addWidget(activity);
    layout->addWidget(coinbaseRows_);
    layout->addStretch();

    connect(&controller_.journalData(), &JournalData::changed, this, &BrokerAccountsScreen::showAccounts);
    // The signal reports only later changes, so the first fill is done by hand. It has to come
    // after cards_ and coinbaseRows_ exist.
    showAccounts();
}

bool BrokerAccountsScreen::isBrokerProvider(const QString &provider)
{
    static const QStringList providers{QStringLiteral("coinbase"), QStringLiteral("metatrader5"),
                                       QStringLiteral("metatrader4"), QStringLiteral("binance"),
                                       QStringLiteral("binance_us")};
    // Compares whole names and respects case, so "Coinbase" would not count. An account whose
    // provider is not in the list gets no card.
    return providers.contains(provider);
}

void BrokerAccountsScreen::showAccounts()
{
    const RecordList accounts = controller_.journalData().accounts();
    // Compares the list's owner instead of its records, so a change elsewhere in the journal
    // leaves the cards alone. shown_ lets the first call through even if the owner equals the
    // default value; otherwise the Coinbase rows would never get their first visibility.
    if (shown_ && accounts.owner == shownAccounts_) return;
    shown_ = true;
    shownAccounts_ = accounts.owner;
    // A card's click may be what led to this notify, so the old cards go on the next turn.
    retireLayoutItems(cards_);
    bool coinbase = false;
    for (const boost::json::object *record : accounts) {
        const boost::json::object &account = *record;
        const QString provider = textUnder(account, "provider");
        if (!isBrokerProvider(provider)) continue;
        // Once set, the flag stays set for the rest of the loop. A Coinbase and a MetaTrader 5
        // account give two cards and visible rows; MetaTrader 5 alone gives one card and hidden
        // rows.
        coinbase = coinbase || provider == QStringLiteral("coinbase");
        addCard(textUnder(account, "id"), textUnder(account, "name"), provider,
                textUnder(account, "environment"));
    }
    coinbaseRows_->setVisible(coinbase);
}

void BrokerAccountsScreen::addCard(const QString &id, const QString &name, const QString &provider,
                                   const QString &environment)
{
    const QString broker = brokerName(std::optional<QString>(provider));
    // Only the exact value "live" reads as Live; anything else, including an empty environment, is
    // shown as Paper.
    const QString subtitle =
        broker + QStringLiteral(" · ") +
        (environment == QStringLiteral("live") ? QStringLiteral("Live") : QStringLiteral("Paper"));
    auto *card = new ListRow(cardIcon(provider), name, subtitle);
    card->setObjectName(QStringLiteral("brokerAccountCard"));
    // All cards share one object name, so this property is what tells them apart.
    card->setProperty("accountId", id);
    // The strings are captured by value because the references point to temporaries in
    // showAccounts that are gone by the time of a click.
    connect(card, &ListRow::clicked, this, [this, id, provider, broker] {
        QWidget *view = nullptr;
        // The Coinbase and MetaTrader 5 views receive the account's id and so open on that
        // account; the import screen is not given one.
        if (provider == QStringLiteral("coinbase"))
            view = new ConnectionsScreen(controller_, {false, false, id, {}});
        else if (provider == QStringLiteral("metatrader5"))
            view = new Mt5AutoPanel(controller_, false, false, id);
        else
            // MT4 and the Binance accounts bring their trades in as a TradingView export here.
            view = new ImportScreen(controller_);
        open(broker, view);
    });
    cards_->addWidget(card);
}

void BrokerAccountsScreen::open(const QString &title, QWidget *view)
{
    // The view arrives without a parent, and openPanel keeps only guarded pointers to it and to
    // this screen.
    startDetached(openPanel(this, title, view, &controller_));
}

} // namespace ambrel
