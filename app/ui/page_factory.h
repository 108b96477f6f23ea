#pragma once

#include <functional>

class QWidget;

namespace ambrel {

class JournalController;

// The screens that a page folder shows from a folder on a higher level, which it may not include
// (a page folder uses only the folders below it). main.cpp fills the table as the library loads.
enum class SharedPage {
    holdings,       // the wallet's holdings and costs (analysis)
    reconciliation, // broker records against journal totals (analysis)
    brokerEvents,   // the original broker events (account)
    accountMenu,    // the account menu's button (account)
};

// Builds a new screen under `parent` (none: the caller places it).
using PageFactory = std::function<QWidget *(JournalController &controller, QWidget *parent)>;
void setPageFactory(SharedPage page, PageFactory factory);

// A new `page` built by its factory. Fails (std::logic_error) when none is set.
QWidget *makePage(SharedPage page, JournalController &controller, QWidget *parent = nullptr);

} // namespace ambrel
