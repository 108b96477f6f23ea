#include "main.h"

#include "account/account_menu.h"
#include "account/events_screen.h"
#include "analysis/portfolio_screen.h"
#include "analysis/reconciliation_screen.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/session_store.h"
#include "journal/trade_detail.h"
#include "platform/plugin_registry.h"
#include "platform/secure_storage.h"
#include "root/journal_app.h"
#include "ui/fonts.h"
#include "ui/keyboard_rules.h"
#include "ui/navigation_scope.h"
#include "ui/page_factory.h"

#include <QVBoxLayout>
#include <QWidget>

namespace ambrel {
namespace {

void setPageFactories()
{
    setPageFactory(SharedPage::holdings, [](JournalController &controller, QWidget *parent) -> QWidget * {
        return new PortfolioScreen(controller, std::nullopt, parent);
    });
    setPageFactory(SharedPage::reconciliation,
                   [](JournalController &controller, QWidget *parent) -> QWidget * {
                       return new ReconciliationScreen(controller, parent);
                   });
    setPageFactory(SharedPage::brokerEvents, [](JournalController &controller, QWidget *parent) -> QWidget * {
        return new EventsScreen(controller.session(), controller.journalData(), controller, parent);
    });
    setPageFactory(SharedPage::accountMenu, [](JournalController &controller, QWidget *parent) -> QWidget * {
        return new AccountMenuButton(controller, parent);
    });
}

// Set as the library loads, as the shell registers its panels, so pages built without main() (the
// tests' among them) open the same screens.
const bool kPageFactoriesSet = (setPageFactories(), true);

} // namespace

void main(QWidget &view)
{
    loadAppFonts();
    KeyboardRules::install();
    setTradeReviewPage([](QWidget *context, JournalController &controller, boost::json::object trade) {
        return openTradeDetailPage(context, controller, std::move(trade));
    });
    // A section that fails to build is replaced where it is built (buildSection), so
    // nothing app-wide needs setting here.

    // An address that fails the origin check ends start-up here, before anything is shown.
    std::unique_ptr<JournalApi> api = JournalApi::configured();
    const QString base = api->baseText();
    SecureStorage &storage = PluginRegistry::shared().get<SecureStorage>();
    auto sessions = std::make_unique<SecureSessionStore>(storage, base);
    RunnerParts mt5 = terminalRunner(storage, base, TerminalFamily::Mt5);
    RunnerParts mt4 = terminalRunner(storage, base, TerminalFamily::Mt4);
    auto controller = std::make_unique<JournalController>(std::move(api), std::move(sessions), std::move(mt5),
                                                          std::move(mt4));

    auto *layout = new QVBoxLayout(&view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new JournalApp(std::move(controller), &view));
}

} // namespace ambrel
