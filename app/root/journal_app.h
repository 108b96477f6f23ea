#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedWidget;

namespace ambrel {

class AppearanceController;
class DesktopFrame;
class JournalController;
class SnackBar;

// The root view: owns the appearance, picks the home page from the
// controller's state (progress, sign-in or the user's workspace) and refreshes
// the journal when the app returns to the foreground.
class JournalApp : public QWidget {
    Q_OBJECT
public:
    // The root shows inside `host`; it takes over the controller.
    JournalApp(std::unique_ptr<JournalController> controller, QWidget *parent = nullptr);
    ~JournalApp() override;

    JournalController &controller() const { return *controller_; }
    AppearanceController &appearance() const { return *appearance_; }
    // The page shown now: the progress page, the sign-in page or a workspace.
    QWidget *homePage() const;

    // How long the app must stay without an active window to count as left:
    // moving between the app's own windows passes through a short gap.
    static constexpr std::chrono::milliseconds kLeaveSettle{300};

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setUp();
    void rebuildHome();
    void applyAppearance();
    void onApplicationState(Qt::ApplicationState state);
    void checkLeft();
    QWidget *makeWorkspace();

    std::unique_ptr<JournalController> controller_;
    std::unique_ptr<AppearanceController> appearance_;
    DesktopFrame *frame_ = nullptr;
    SnackBar *snackBar_ = nullptr;
    bool setUpDone_ = false;
    // The user whose workspace is shown, or none while another page is shown.
    std::optional<QString> workspaceUser_;
    enum class Home { None, Progress, SignIn, Workspace } home_ = Home::None;
    bool inBackground_ = false;
    QTimer leaveCheck_;
};

} // namespace ambrel
