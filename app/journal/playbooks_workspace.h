#pragma once

#include "core/controller.h"
#include "core/trade_records.h"
#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class StyledText;

// What the playbooks page edits. The five fields live as long as the page.
struct PlaybooksWorkspaceState {
    std::optional<boost::json::object> selected;
    QLineEdit *nameField = nullptr;
    QPlainTextEdit *descriptionField = nullptr;
    QLineEdit *entryPromptField = nullptr;
    QLineEdit *lessonPromptField = nullptr;
    QLineEdit *tagsField = nullptr;
    std::vector<boost::json::object> checklist;
    QString savedFingerprint;
    int tab = 1;
    bool saving = false;
    std::optional<QString> error;
    std::optional<QString> notice;
};

// The user's playbooks: a list of the active ones, an editor for one at a
// time, starting points, and the trades whose review uses the selected one.
class PlaybooksWorkspace : public QWidget, public LeaveGuarded, public NewRecordStarter {
    Q_OBJECT
public:
    static constexpr int kMaxChecklistItems = 12;

    explicit PlaybooksWorkspace(JournalController &controller, QWidget *parent = nullptr);

    const PlaybooksWorkspaceState &state() const { return state_; }
    QString fingerprint() const;
    bool dirty() const { return fingerprint() != state_.savedFingerprint; }

    QCoro::Task<bool> mayLeave() override;
    QCoro::Task<> startNewRecord() override { return select(std::nullopt); }
    QCoro::Task<> select(std::optional<boost::json::object> record);
    void choose(std::optional<boost::json::object> record);
    QCoro::Task<> save();
    // Adds an item (no index) or edits the one at `index`, through a dialog.
    QCoro::Task<> item(std::optional<int> index = std::nullopt);
    QCoro::Task<> fromTemplate();
    QCoro::Task<> openLinkedTrade(boost::json::object trade);
    QCoro::Task<> openLinkedTrade(const TradeRecord &trade) { return openLinkedTrade(toJsonObject(trade)); }
    void setTab(int tab);
    void removeItem(int index);

    // The trades whose review carries a snapshot of `documentKey`, in the service's order.
    static TradeList linkedTrades(const JournalData &data, const QString &documentKey);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildScaffold();
    QWidget *buildListPanel();
    QWidget *buildEditorPanel();
    QWidget *buildSetupTab();
    QWidget *buildChecklistTab();
    QWidget *buildLinkedTab();
    QPushButton *saveButton(QWidget *parent);
    void edited();
    void rebuild();
    void arrange();
    void rebuildList();
    void rebuildChecklist();
    void rebuildChips();
    void rebuildPreview();
    void rebuildLinked();
    void rebuildNotices();
    void revealOutcome();
    QString selectedKey() const;

    JournalController &controller_;
    PlaybooksWorkspaceState state_;

    QBoxLayout *columns_ = nullptr;
    QWidget *listPanel_ = nullptr;
    QVBoxLayout *cards_ = nullptr;
    QPushButton *templateButton_ = nullptr;
    StyledText *header_ = nullptr;
    StyledText *description_ = nullptr;
    std::vector<QPushButton *> pills_;
    StyledText *version_ = nullptr;
    QStackedWidget *tabs_ = nullptr;
    StyledText *nameCounter_ = nullptr;
    StyledText *descriptionCounter_ = nullptr;
    QVBoxLayout *checklistRows_ = nullptr;
    QPushButton *addItem_ = nullptr;
    QBoxLayout *promptsRow_ = nullptr;
    QBoxLayout *previewRow_ = nullptr;
    QWidget *previewText_ = nullptr;
    QWidget *chips_ = nullptr;
    QVBoxLayout *preview_ = nullptr;
    QVBoxLayout *linked_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    StyledText *footerStatus_ = nullptr;
    QPushButton *cancel_ = nullptr;
    std::vector<QPushButton *> saveButtons_;
    // What the linked trades were last built from, so typing never rescans the journal.
    std::optional<std::pair<const void *, QString>> linkedBuilt_;
};

} // namespace ambrel
