#pragma once

#include "ui/journal_scope_bar.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace ambrel {

class JournalController;
class PdfModeSwitch;
class PdfSelect;
class WindowWidthWatch;
class ScopeBarRow;

// The row of scope controls above the workspace pages: environment, account,
// currency and reporting period. It keeps nothing of its own: it shows the
// controller's scope and sends every change, after the guard, to the
// controller's select operations, which reload the journal.
class PdfScopeBar : public QWidget {
    Q_OBJECT
public:
    // Without a guard every change goes through.
    PdfScopeBar(JournalController &controller, ScopeGuard guard, bool showPeriod,
                std::optional<JournalCurrencyChoice> journalCurrency = std::nullopt,
                QWidget *parent = nullptr);
    ~PdfScopeBar() override;

    void setShowPeriod(bool showPeriod);
    void setJournalCurrency(std::optional<JournalCurrencyChoice> journalCurrency);

private:
    void refreshView();
    void fitAlignment();
    QString journalMonthLabel() const;

    QCoro::Task<bool> mayChange();
    QCoro::Task<> chooseEnvironment(QString environment);
    QCoro::Task<> chooseScope(std::optional<QString> accountId, std::optional<QString> reportingPeriod,
                              std::optional<QString> reportingMonth);
    QCoro::Task<> chooseCurrency(QString currency);
    QCoro::Task<> pickJournalMonth();
    QCoro::Task<> pickReportingDate();

    QPointer<JournalController> controller_;
    ScopeGuard guard_;
    bool showPeriod_;
    std::optional<JournalCurrencyChoice> journalCurrency_;

    ScopeBarRow *layout_;
    WindowWidthWatch *watch_;
    PdfModeSwitch *modeSwitch_;
    PdfSelect *account_;
    PdfSelect *currency_;
    PdfSelect *journalCurrencySelect_;
    QPushButton *journalMonth_;
    PdfSelect *period_;
    QPushButton *reportingMonth_;
};

} // namespace ambrel
