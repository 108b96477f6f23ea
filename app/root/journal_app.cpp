/*
 * Drives the root view: the constructor builds the frame, theme and first page, and the first show
 * starts loading the appearance and the controller. From then on a session change runs
 * rebuildHome(), which replaces the page only when its kind or the user differs. Application state
 * changes feed inBackground_, directly or through the leaveCheck_ timer, and the next activation
 * clears that flag and may refresh. Plugins must be registered beforehand, as the constructor asks
 * the shared registry for SecureStorage, which throws MissingPlugin without it.
 */
#include "root/journal_app.h"

#include "auth/sign_in.h"
#include "core/appearance.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "platform/plugin_registry.h"
#include "platform/secure_storage.h"
#include "ui/appearance_scope.h"
#include "ui/busy_indicator.h"
#include "ui/canvas_background.h"
#include "ui/desktop_frame.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "workspace/workspace.h"

#include <QGuiApplication>
#include <QVBoxLayout>

namespace ambrel {
namespace {

QWidget *progressPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("progressPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new BusyIndicator(page), 0, Qt::AlignCenter);
    return page;
}

} // namespace

JournalApp::JournalApp(std::unique_ptr<JournalController> controller, QWidget *parent)
    : QWidget(parent), controller_(std::move(controller)),
      appearance_(std::make_unique<AppearanceController>(PluginRegistry::shared().get<SecureStorage>()))
{
    setObjectName(QStringLiteral("journalApp"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frame_ = new DesktopFrame(this);
    layout->addWidget(frame_);
    // Scoped to the root so every page below finds the appearance.
    new AppearanceScope(*appearance_, *this);

    leaveCheck_.setSingleShot(true);
    leaveCheck_.setInterval(kLeaveSettle);
    connect(&leaveCheck_, &QTimer::timeout, this, &JournalApp::checkLeft);
    connect(appearance_.get(), &AppearanceController::changed, this, &JournalApp::applyAppearance);
    connect(&controller_->session(), &ControllerSession::changed, this, &JournalApp::rebuildHome);
    applyAppearance();
    rebuildHome();
}

JournalApp::~JournalApp()
{
    // Cut first, so a state change arriving while the pages are deleted cannot reach a root that
    // is half torn down.
    disconnect(qGuiApp, nullptr, this, nullptr);
    frame_->deleteChild(); // pages go before the controller they hold
    controller_->dispose();
    appearance_->dispose();
}

void JournalApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!setUpDone_) setUp();
}

void JournalApp::setUp()
{
    setUpDone_ = true;
    // Made at the first show, not in the constructor: window() answers for the moment of the call,
    // and would be this widget itself if it had no host yet.
    snackBar_ = new SnackBar(window());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &JournalApp::onApplicationState);
    startDetached(appearance_->initialize());
    startDetached(controller_->initialize());
}

void JournalApp::applyAppearance()
{
    applyJournalTheme(appearance_->mode());
}

QWidget *JournalApp::homePage() const
{
    return frame_->child();
}

QWidget *JournalApp::makeWorkspace()
{
    return new Workspace(*controller_);
}

void JournalApp::rebuildHome()
{
    // Tested first, so the progress page wins over whatever sign-in state the session holds while
    // it initializes.
    if (controller_->session().initializing()) {
        if (home_ == Home::Progress) return;
        home_ = Home::Progress;
        workspaceUser_.reset();
        frame_->setChild(progressPage());
        return;
    }
    if (!controller_->session().isSignedIn()) {
        if (home_ == Home::SignIn) return;
        home_ = Home::SignIn;
        workspaceUser_.reset();
        frame_->setChild(new SignIn(*controller_));
        return;
    }
    // Keyed by the user: another user, or the same user after a sign-in page, gets a new workspace.
    const std::optional<QString> user = controller_->session().userId();
    // Keeps the live workspace, with its widgets' state, when the session notifies but the user is
    // the same.
    if (home_ == Home::Workspace && workspaceUser_ == user) return;
    home_ = Home::Workspace;
    workspaceUser_ = user;
    frame_->setChild(makeWorkspace());
}

// An inactive spell shorter than kLeaveSettle leaves no trace: inactive at 0 ms and active at 120
// ms stops the timer and returns without a refresh. Once 300 ms pass, checkLeft() sets the flag,
// and the return refreshes for a signed-in user.
void JournalApp::onApplicationState(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive) {
        // Hidden or suspended is plainly away; inactive may only be a move between our own windows.
        if (state == Qt::ApplicationInactive)
            leaveCheck_.start();
        else
            inBackground_ = true;
        return;
    }
    leaveCheck_.stop();
    if (!inBackground_) return;
    inBackground_ = false;
    if (controller_->session().isSignedIn()) startDetached(controller_->refresh());
}

void JournalApp::checkLeft()
{
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) inBackground_ = true;
}

} // namespace ambrel
