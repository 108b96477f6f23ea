#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace ambrel {

class JournalController;

// What a user without a journal source sees until the broker setup wizard is
// built: a plain statement that the wizard is not in this version, the
// wizard's trade-file path (TradingView CSV or MT5 report, then on into the
// journal) and a way to sign out.
class SetupStandIn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 920;

    // `onFinish` is called once a trade-file import gave the journal a source.
    SetupStandIn(JournalController &controller, std::function<void()> onFinish, QWidget *parent = nullptr);

    // The trade-file path: the import panel, then finishing when the journal now has a source.
    QCoro::Task<> importHistory(bool mt5Report);
    // Selects the environment the import ended in and hands control back.
    QCoro::Task<> finish();

    const QString &targetEnvironment() const { return targetEnvironment_; }

private:
    QWidget *buildHeader();

    JournalController &controller_;
    std::function<void()> onFinish_;
    QString targetEnvironment_ = QStringLiteral("live");
    // The ways of connecting a source that exist in this version, above the trade-file choice.
    QVBoxLayout *sources_ = nullptr;
};

} // namespace ambrel
