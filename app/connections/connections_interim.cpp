#include "connections/connections_interim.h"

#include "account/data_tools_screen.h"
#include "analysis/portfolio_screen.h"
#include "analysis/reconciliation_screen.h"
#include "connections/activity_screen.h"
#include "connections/broker_accounts_screen.h"
#include "connections/broker_setup_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/trade_file_options.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "ui/divider.h"
#include "ui/feature_parts.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/list_row.h"
#include "ui/open_workspace_panel.h"
#include "ui/page_storage.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <tuple>

namespace ambrel {

ConnectionsInterim::ConnectionsInterim(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("connectionsInterim"));
    new PageStorage(*this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("connectionsScroll"));
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *heading = new StyledText(QStringLiteral("This Connections page is not complete in this version"),
                                   TextRole::titleMedium, inner);
    heading->setObjectName(QStringLiteral("connectionsInterimHeading"));
    column->addWidget(heading);
    auto *line =
        new StyledText(QStringLiteral("Trade-file imports, your broker accounts and the data tools work here "
                                      "now. The page's own account list comes with the finished page."),
                       TextRole::bodyMedium, inner);
    line->setWordWrap(true);
    setTone(line, PaletteRole::muted);
    column->addWidget(line);

    sections_ = new QWidget(inner);
    sectionsLayout_ = new QVBoxLayout(sections_);
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    sectionsLayout_->setSpacing(16);
    column->addWidget(sections_);

    subviewPanel_ = new QWidget(inner);
    auto *panelColumn = new QVBoxLayout;
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto *back = new QPushButton(materialIcon(QStringLiteral("arrow_back")), QStringLiteral("Back"));
    back->setObjectName(QStringLiteral("subviewBack"));
    back->setAutoDefault(false);
    setButtonVariant(back, ButtonVariant::text);
    connect(back, &QPushButton::clicked, this, &ConnectionsInterim::closeSubview);
    bar->addWidget(back);
    subviewTitle_ = new QLabel;
    subviewTitle_->setObjectName(QStringLiteral("subviewTitle"));
    setTextStyle(subviewTitle_, TextRole::titleMedium);
    bar->addWidget(subviewTitle_, 1);
    panelColumn->addLayout(bar);
    panelColumn->addWidget(new Divider(Qt::Horizontal, 24));
    subviewLayout_ = new QVBoxLayout;
    subviewLayout_->setContentsMargins(0, 0, 0, 0);
    panelColumn->addLayout(subviewLayout_);
    auto *panelContent = new QWidget;
    panelContent->setLayout(panelColumn);
    auto *panelLayout = new QVBoxLayout(subviewPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new Glass(panelContent));
    subviewPanel_->hide();
    column->addWidget(subviewPanel_);
    column->addStretch();
    scroll_->setWidget(inner);
    outer->addWidget(scroll_);

    addSection(QStringLiteral("Connect account"), buildConnect());
    addSection(QStringLiteral("Imports"), buildImports());
    addSection(QStringLiteral("MetaTrader 5"), new Mt5AutoPanel(controller_, false, false));
    addSection(QStringLiteral("MetaTrader 4"), new Mt5AutoPanel(controller_, false, true));
    addSection(QStringLiteral("Accounts and data"), buildAccountTools());
    connect(&controller_.journalData(), &JournalData::changed, this, &ConnectionsInterim::showWalletSection);
    showWalletSection();
    // The other connection views add their sections here, one line each.
}

// The broker setup wizard opens in place of the sections; finishing it brings them back.
QWidget *ConnectionsInterim::buildConnect()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto *connectAccount = new QPushButton(materialIcon(QStringLiteral("add_link"), PaletteRole::surface),
                                           QStringLiteral("Connect account"));
    connectAccount->setObjectName(QStringLiteral("connectAccount"));
    connectAccount->setAutoDefault(false);
    setButtonVariant(connectAccount, ButtonVariant::filled);
    const QPointer<ConnectionsInterim> self(this);
    connect(connectAccount, &QPushButton::clicked, this, [self] {
        if (!self) return;
        self->open(QStringLiteral("Connect account"), new BrokerSetupScreen(self->controller_, [self] {
                       if (self) self->closeSubview();
                   }));
    });
    row->addWidget(connectAccount);
    row->addStretch();
    auto *panel = new Glass(content);
    panel->setObjectName(QStringLiteral("connectPanel"));
    return panel;
}

QWidget *ConnectionsInterim::buildImports()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The choice's own row carries the question; a panel title above it would say it twice.
    column->addWidget(new TradeFileOptions([this](bool mt5Report) {
        if (mt5Report)
            open(QStringLiteral("MT5 report"), new Metatrader5Screen(controller_, true));
        else
            open(QStringLiteral("TradingView CSV"), new ImportScreen(controller_));
    }));
    auto *panel = new Glass(content);
    panel->setObjectName(QStringLiteral("importsPanel"));
    return panel;
}

namespace {

// Opened from an entry's click, so the page may rebuild meanwhile.
QCoro::Task<> openWalletPanel(QPointer<QWidget> context, QString title, QPointer<QWidget> view,
                              JournalController *controller)
{
    if (context && view) co_await openWorkspacePanel(context, std::move(title), view, controller);
}

} // namespace

QWidget *ConnectionsInterim::buildWallet()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    using Build = QWidget *(*)(JournalController &);
    const std::tuple<QString, QString, Build> entries[] = {
        {QStringLiteral("Holdings & costs"), QStringLiteral("walletHoldings"),
         [](JournalController &controller) -> QWidget * { return new PortfolioScreen(controller); }},
        {QStringLiteral("Coinbase activity"), QStringLiteral("walletActivity"),
         [](JournalController &controller) -> QWidget * { return new ActivityScreen(controller); }},
        {QStringLiteral("Reconcile history"), QStringLiteral("walletReconcile"),
         [](JournalController &controller) -> QWidget * { return new ReconciliationScreen(controller); }}};
    for (const auto &[title, name, build] : entries) {
        // "&" would mark a shortcut letter in a button's text.
        auto *entry = featureButton(QString(title).replace(u'&', QStringLiteral("&&")), name,
                                    ButtonVariant::outlined, content);
        connect(entry, &QPushButton::clicked, this, [this, title, build] {
            startDetached(openWalletPanel(this, title, build(controller_), &controller_));
        });
        row->addWidget(entry);
    }
    row->addStretch();
    auto *panel = new Glass(content);
    panel->setObjectName(QStringLiteral("walletPanel"));
    return panel;
}

QWidget *ConnectionsInterim::buildAccountTools()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    using Build = QWidget *(*)(JournalController &);
    const std::tuple<QString, QString, QString, Build> entries[] = {
        {QStringLiteral("account_balance"), QStringLiteral("Broker accounts"),
         QStringLiteral("interimBrokerAccounts"),
         [](JournalController &controller) -> QWidget * { return new BrokerAccountsScreen(controller); }},
        {QStringLiteral("dataset"), QStringLiteral("Data tools"), QStringLiteral("interimDataTools"),
         [](JournalController &controller) -> QWidget * { return new DataToolsScreen(controller); }}};
    for (const auto &[icon, title, name, build] : entries) {
        auto *entry = new ListRow(icon, title, {}, content);
        entry->setObjectName(name);
        connect(entry, &ListRow::clicked, this, [this, title, build] {
            startDetached(openWalletPanel(this, title, build(controller_), &controller_));
        });
        column->addWidget(entry);
    }
    auto *panel = new Glass(content, QMargins(4, 4, 4, 4));
    panel->setObjectName(QStringLiteral("accountToolsPanel"));
    return panel;
}

void ConnectionsInterim::showWalletSection()
{
    // Added the first time the user has an exchange connection, hidden while there is none.
    const bool connected = !controller_.connections().empty();
    if (connected && !walletSection_)
        walletSection_ = addSection(QStringLiteral("Coinbase wallet"), buildWallet());
    if (walletSection_) walletSection_->setVisible(connected);
}

QWidget *ConnectionsInterim::addSection(const QString &title, QWidget *content)
{
    auto *section = new QWidget(sections_);
    section->setObjectName(QStringLiteral("connectionsSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *heading = new QLabel(title, section);
    heading->setObjectName(QStringLiteral("connectionsSectionTitle"));
    setTextStyle(heading, TextRole::titleLarge);
    column->addWidget(heading);
    column->addWidget(content);
    sectionsLayout_->addWidget(section);
    return section;
}

void ConnectionsInterim::open(const QString &title, QWidget *view)
{
    // Opened from inside the view it replaces, often.
    retireWidget(subview_);
    subview_ = view;
    subviewTitle_->setText(title);
    subviewLayout_->addWidget(view);
    sections_->hide();
    subviewPanel_->show();
    scroll_->verticalScrollBar()->setValue(0);
}

void ConnectionsInterim::closeSubview()
{
    // Deleted later: Back may be pressed from a view inside the one going away.
    if (subview_) {
        subview_->hide();
        subview_->deleteLater();
    }
    subview_ = nullptr;
    subviewTitle_->clear();
    subviewPanel_->hide();
    sections_->show();
}

QString ConnectionsInterim::subviewTitle() const
{
    return subviewTitle_->text();
}

} // namespace ambrel
