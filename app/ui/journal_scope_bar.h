#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace ambrel {

class JournalController;

// The journal list's own currency choice: a filter of that page alone, so it
// changes without the guard and without a reload.
struct JournalCurrencyChoice {
    QStringList currencies;
    QString value; // the empty text is all currencies
    std::function<void(QString)> onChanged;
};

// The shell's leave check, asked before every scope change: yes when the open
// editors may be left (the shell closes an open review on yes).
using ScopeGuard = std::function<QCoro::Task<bool>()>;

// The workspace's scope bars, for pages below the shell. Declared here so pages can show one without
// the shell; the workspace registers its own.
class JournalScopeBars {
public:
    virtual ~JournalScopeBars() = default;
    virtual QWidget *make(JournalController &controller, ScopeGuard guard, JournalCurrencyChoice choice) = 0;
    virtual void setCurrency(QWidget *bar, JournalCurrencyChoice choice) = 0;
};

// Makes `bars` the ones the functions below use (the shell, as the library loads). Not owned.
void registerJournalScopeBars(JournalScopeBars *bars);

// The workspace's scope bar with the period shown and a journal currency choice. Throws
// std::logic_error when no bars are registered.
QWidget *makeJournalScopeBar(JournalController &controller, ScopeGuard guard, JournalCurrencyChoice choice);
// Hands a bar made by makeJournalScopeBar a new currency choice.
void setJournalScopeCurrency(QWidget *bar, JournalCurrencyChoice choice);

} // namespace ambrel
