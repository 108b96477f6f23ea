#pragma once

#include <boost/json/object.hpp>

#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class StyledText;

// The review's process check: the playbook version assigned to the trade, its checklist and the
// answers given so far. A widget, since it owns the checklist's boxes and the playbook menu.
class TradeChecklist : public QWidget {
    Q_OBJECT
public:
    explicit TradeChecklist(QWidget *parent = nullptr);

    const boost::json::object &answers() const { return answers_; }
    // The answers as saved; the rows follow on the next refresh.
    void setAnswers(boost::json::object answers) { answers_ = std::move(answers); }
    // Moves the item's answer on: unanswered → false → true → null.
    void cycleAnswer(const QString &itemId);
    // Shows the trade's playbook snapshot (or none) and, where the workspace is loaded, the playbooks to
    // assign.
    void refresh(const std::optional<boost::json::object> &shot,
                 const std::vector<boost::json::object> &playbooks, bool workspaceLoaded, bool busy,
                 bool readOnly);

    // The answer after a click: missing or null → false → true → null.
    static boost::json::value nextAnswer(const boost::json::value *answer);

signals:
    void answersChanged();
    // A menu entry was chosen: a playbook's document key, or none for "No playbook".
    void playbookChosen(const std::optional<QString> &key);

private:
    void refreshPlaybookMenu(const std::optional<boost::json::object> &shot,
                             const std::vector<boost::json::object> &playbooks, bool shown);
    void refreshRows(const std::optional<boost::json::object> &shot);

    boost::json::object answers_;
    bool busy_ = false;
    bool readOnly_ = false;
    QString checklistShown_;
    QString menuShown_;

    QHBoxLayout *processHeading_ = nullptr;
    QPushButton *playbookMenu_ = nullptr;
    StyledText *version_ = nullptr;
    StyledText *emptyChecklist_ = nullptr;
    QVBoxLayout *checklist_ = nullptr;
    StyledText *confirmed_ = nullptr;
};

} // namespace ambrel
