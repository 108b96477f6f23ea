#pragma once

#include "workspace/workspace_state.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QBoxLayout;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class PdfScopeBar;
class PdfSidebar;
class PdfStatusBar;
class PdfModeSwitch;
class WorkspaceThemeButton;

// The signed-in window: sidebar, top bar, the selected page or the trade
// review over it, and the status bar, arranged for the window's size.
class Workspace : public QWidget {
    Q_OBJECT
public:
    explicit Workspace(JournalController &controller, WorkspaceTiming timing = WorkspaceTiming(),
                       QWidget *parent = nullptr);
    ~Workspace() override;

    WorkspaceState &state() const { return *state_; }

    // The page titles and taglines, by page.
    static QString pageTitle(int page, bool reviewOpen);
    static QString pageTagline(int page);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        bool narrow = false;
        bool compact = false;
        bool inlineStatus = false;
        bool operator==(const Layout &) const = default;
    };

    void refreshView();
    Layout currentLayout() const;
    QString bodyKey() const;
    void buildScaffold(const Layout &layout);
    void fillContent(QVBoxLayout *content, const Layout &layout);
    QWidget *buildTopBar(const Layout &layout);
    QWidget *buildToolbar();
    QWidget *buildBody();
    QWidget *buildReview();
    QWidget *buildSetup();
    QToolButton *buildPagesMenu();
    QToolButton *buildAccountMenu();
    void rememberScroll();
    void updateLiveParts();
    void keepPersistent();

    JournalController &controller_;
    WorkspaceState *state_;
    QStackedLayout *stack_;
    QWidget *setupPage_ = nullptr;
    QWidget *guardWidget_ = nullptr;
    QWidget *scaffoldHost_ = nullptr;
    QWidget *scaffold_ = nullptr;

    // Kept across rebuilds so their own state (latency, choices) survives.
    PdfSidebar *sidebar_ = nullptr;
    PdfStatusBar *statusBar_ = nullptr;
    bool statusTall_ = false;
    PdfScopeBar *scopeBar_ = nullptr;
    PdfModeSwitch *modeSwitch_ = nullptr;
    WorkspaceThemeButton *themeButton_ = nullptr;

    QPointer<QWidget> progress_;
    QPointer<QScrollArea> scroll_;
    std::optional<Layout> builtLayout_;
    QString builtBody_;
    // Scroll offsets of the pages, kept while the workspace lives.
    std::map<int, int> scrollOffsets_;
};

} // namespace ambrel
