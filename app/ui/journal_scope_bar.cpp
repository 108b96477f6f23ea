/*
 * Passes scope bar calls on to the one registered implementation. Registration must come before
 * the first makeJournalScopeBar(), while setJournalScopeCurrency() without it does nothing.
 */
#include "ui/journal_scope_bar.h"

#include <stdexcept>

namespace ambrel {
namespace {

// Returns a reference so that registration can assign through it; the local static is initialised
// on first use, whatever the load order.
JournalScopeBars *&registeredBars()
{
    static JournalScopeBars *bars = nullptr;
    return bars;
}

} // namespace

void registerJournalScopeBars(JournalScopeBars *bars)
{
    registeredBars() = bars;
}

QWidget *makeJournalScopeBar(JournalController &controller, ScopeGuard guard, JournalCurrencyChoice choice)
{
    JournalScopeBars *bars = registeredBars();
    if (!bars) throw std::logic_error("no journal scope bars are registered");
    return bars->make(controller, std::move(guard), std::move(choice));
}

void setJournalScopeCurrency(QWidget *bar, JournalCurrencyChoice choice)
{
    if (JournalScopeBars *bars = registeredBars()) bars->setCurrency(bar, std::move(choice));
}

} // namespace ambrel
