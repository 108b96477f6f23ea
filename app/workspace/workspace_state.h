#pragma once

#include "ui/navigation_scope.h"

#include <boost/json/object.hpp>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace ambrel {

class DeviceNotes;
class JournalController;

struct WorkspaceTiming {
    std::chrono::milliseconds notesRescan{15000};
};

// The signed-in shell's state: the selected page, the review overlay with its
// queue, the once-only setup decision, the user's device notes store, and the
// leave guard every page switch, scope change and review step waits for.
class WorkspaceState : public QObject {
    Q_OBJECT
public:
    // `view` is the shell's widget: once it is gone the guard answers no.
    WorkspaceState(JournalController &controller, QWidget &view, WorkspaceTiming timing = WorkspaceTiming());
    ~WorkspaceState() override;

    int page() const { return page_; }
    const QString &journalSection() const { return journalSection_; }
    const std::optional<bool> &needsSetup() const { return needsSetup_; }
    const std::optional<boost::json::object> &reviewedTrade() const { return reviewedTrade_; }
    const TradeQueue &reviewQueue() const { return reviewQueue_; }
    DeviceNotes *deviceNotes() const { return deviceNotes_.get(); }

    QCoro::Task<> navigate(int page, QString section = QStringLiteral("closed"),
                           std::optional<QString> tab = std::nullopt);
    // After the guard, shows the Connections page on the account with that id (its Accounts tab, no
    // sub-view; the first account when that one is not listed in the current environment).
    QCoro::Task<> openConnections(QString accountId);
    // The account the Connections page is to show, asked for by the latest openConnections and
    // counted by `connectionsRequest`; a plain page switch drops it.
    const std::optional<QString> &connectionsAccount() const { return connectionsAccount_; }
    int connectionsRequest() const { return connectionsRequest_; }
    QCoro::Task<> openReview(boost::json::object trade, TradeQueue queue);
    QCoro::Task<> changeScope(std::function<QCoro::Task<>()> action);
    // The guard of a scope change: on a yes the open review closes first.
    QCoro::Task<bool> allowScopeChange();
    QCoro::Task<> openProfile();
    QCoro::Task<bool> guard();
    QCoro::Task<bool> mayCloseProfile();

    // The reviewed trade's place in its queue by equal "id"; −1 when it has none there.
    int reviewPosition() const;
    bool hasPrevious() const { return reviewPosition() > 0; }
    bool hasNext() const;
    QCoro::Task<> step(int delta);

    // Takes the setup decision once the first complete load is in; never changes it afterwards.
    void takeSetupDecision();
    void finishSetup();

    // The open editors the guard asks (none when the screen is not shown).
    void setReviewEditor(QWidget *editor) { reviewEditor_ = editor; }
    void setPlaybooksEditor(QWidget *editor) { playbooksEditor_ = editor; }
    void setCalendarEditor(QWidget *editor) { calendarEditor_ = editor; }
    void setProfileEditor(QWidget *editor) { profileEditor_ = editor; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> openNotes();
    void rescanNotes();
    void followJournal();
    // Closes the review and lets its queue go.
    void closeReview();
    static QCoro::Task<bool> askEditor(QPointer<QWidget> editor);

    JournalController &controller_;
    QPointer<QWidget> view_;
    int page_ = 0;
    std::optional<QString> connectionsAccount_;
    int connectionsRequest_ = 0;
    QString journalSection_ = QStringLiteral("closed");
    std::optional<bool> needsSetup_;
    std::optional<boost::json::object> reviewedTrade_;
    TradeQueue reviewQueue_;
    const RecordValue *followedJournal_ = nullptr; // the controller's journal when last looked at
    QPointer<QWidget> reviewEditor_;
    QPointer<QWidget> playbooksEditor_;
    QPointer<QWidget> calendarEditor_;
    QPointer<QWidget> profileEditor_;
    std::unique_ptr<DeviceNotes> deviceNotes_;
    QTimer notesTimer_;
};

} // namespace ambrel
