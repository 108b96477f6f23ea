#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace ambrel {

// The workspace's pages, in the shell's order.
namespace pages {
inline constexpr int kOverview = 0;
inline constexpr int kJournal = 1;
inline constexpr int kPerformance = 2;
inline constexpr int kCalendar = 3;
inline constexpr int kPlaybooks = 4;
inline constexpr int kConnections = 5;
} // namespace pages

// The shell's page switch: page 0–5, the journal's section ("closed" or "open")
// and a tab that the shell accepts and ignores. It asks the open editors first
// and completes once the page is shown or the switch was refused.
using WorkspaceNavigate = std::function<QCoro::Task<>(int page, QString section, std::optional<QString> tab)>;

// The shell's leave check of every open editor: yes when they may be left. Never fails.
using WorkspaceGuard = std::function<QCoro::Task<bool>()>;

// An editor the shell asks before it is left: no while a save runs or the user
// keeps editing. Never fails.
class LeaveGuarded {
public:
    virtual ~LeaveGuarded() = default;
    virtual QCoro::Task<bool> mayLeave() = 0;
};

// A page whose shell toolbar has a button that starts a new record on it.
class NewRecordStarter {
public:
    virtual ~NewRecordStarter() = default;
    virtual QCoro::Task<> startNewRecord() = 0;
};

} // namespace ambrel
