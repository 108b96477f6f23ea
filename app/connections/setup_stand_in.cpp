/*
 * Lays out a scrolling page and runs the asynchronous paths that lead from it into the journal. A
 * trade-file choice goes through importHistory, which shows an import panel and calls finish once
 * the journal has a source; the callback given to ConnectionsScreen goes to finish directly. There
 * targetEnvironment_ is selected and onFinish_ called. The widget can be destroyed while a
 * coroutine waits, so a QPointer is tested before members are used again, and the controller,
 * which must outlive the page, is held in a local pointer.
 */
#include "connections/setup_stand_in.h"

#include "connections/broker_guide_picture.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/setup_pill.h"
#include "connections/trade_file_options.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "ui/fonts.h"
#include "ui/journal_mark.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/page_storage.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// Takes the pointer by value, so the coroutine's frame owns a copy. A lambda that was itself a
// coroutine would read its captures from the lambda object, which may be gone after a wait.
QCoro::Task<> importOf(QPointer<SetupStandIn> setup, bool mt5Report)
{
    if (setup) co_await setup->importHistory(mt5Report);
}

// The controller pointer is copied into the frame here too, so signing out does not depend on the
// button or its handler living on.
QCoro::Task<> logoutOf(JournalController *controller)
{
    co_await controller->logout();
}

} // namespace

SetupStandIn::SetupStandIn(JournalController &controller, std::function<void()> onFinish, QWidget *parent)
    : QWidget(parent), controller_(controller), onFinish_(std::move(onFinish))
{
    setObjectName(QStringLiteral("brokerSetupStandIn"));
    new PageStorage(*this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("setupScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *centred = new QHBoxLayout(inner);
    centred->setContentsMargins(24, 24, 24, 24);
    auto *content = new QWidget(inner);
    // The content takes the width first, up to this limit, and the stretches share the rest: 1200
    // pixels less the 48 of margins leave 1152, so 232 remain and each side gets 116.
    content->setMaximumWidth(kMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    centred->addStretch();
    centred->addWidget(content, 1);
    centred->addStretch();

    column->addWidget(buildHeader());
    column->addWidget(
        new SetupPill(QStringLiteral("LET’S CONNECT YOUR BROKER"), PaletteRole::accent, content));
    column->addWidget(
        new StyledText(QStringLiteral("Where do you trade?"), TextRole::headlineMedium, content));
    auto *notice =
        new Notice(QStringLiteral("The broker setup wizard is not available in this version. Bring your "
                                  "trades in from a trade file: a TradingView CSV or an MT5 report."),
                   false, content);
    notice->setObjectName(QStringLiteral("setupWizardMissing"));
    column->addWidget(notice);
    sources_ = new QVBoxLayout;
    sources_->setSpacing(12);
    // The ways of connecting a source directly (the Coinbase key form) go into sources_ here.
    column->addLayout(sources_);
    sources_->addWidget(new StyledText(QStringLiteral("Connect Coinbase with its API key file"),
                                       TextRole::titleMedium, content));
    sources_->addWidget(new BrokerGuidePicture(QStringLiteral("coinbase-file"), content));
    // The callback does nothing once the page is gone. It sets the target before finish reads it,
    // and starts finish detached because a plain callback cannot wait.
    sources_->addWidget(
        new ConnectionsScreen(controller_, {true, true, std::nullopt, [self = QPointer(this)] {
                                                if (!self) return;
                                                self->targetEnvironment_ = QStringLiteral("live");
                                                startDetached(self->finish());
                                            }}));

    const QPointer<SetupStandIn> self(this);
    column->addWidget(
        new TradeFileOptions([self](bool mt5Report) { startDetached(importOf(self, mt5Report)); }, content));
    column->addStretch();
    // The scroll area takes ownership of inner, which was made without a parent. Qt wants the
    // widget's layout in place before this call.
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

QWidget *SetupStandIn::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new JournalMark(36, header));
    auto *name = new QLabel(QStringLiteral("Ambrel"), header);
    name->setFont(appFont(20 * textScaleFactor(), QFont::Bold));
    setTone(name, PaletteRole::ink);
    row->addWidget(name);
    row->addStretch();
    // Until the account menu is built here, signing out stays possible.
    auto *signOut =
        new QPushButton(materialIcon(QStringLiteral("logout")), QStringLiteral("Sign out"), header);
    signOut->setObjectName(QStringLiteral("setupSignOut"));
    setButtonVariant(signOut, ButtonVariant::text);
    JournalController *controller = &controller_;
    connect(signOut, &QPushButton::clicked, this, [controller] { startDetached(logoutOf(controller)); });
    row->addWidget(signOut);
    return header;
}

QCoro::Task<> SetupStandIn::importHistory(bool mt5Report)
{
    const QPointer<SetupStandIn> self(this);
    JournalController *controller = &controller_;
    // The CSV path moves to the paper environment before its import screen is made; a report
    // leaves the environment alone at this point.
    if (!mt5Report) co_await controller->selectEnvironment(QStringLiteral("paper"));
    if (!self || !controller->isSignedIn()) co_return;
    // The two screens are different types, so each is cast to give the conditional one common
    // type.
    QWidget *screen = mt5Report ? static_cast<QWidget *>(new Metatrader5Screen(*controller, true))
                                : static_cast<QWidget *>(new ImportScreen(*controller));
    const QString title =
        mt5Report ? QStringLiteral("Import MT5 report") : QStringLiteral("Import TradingView CSV");
    co_await openWorkspacePanel(this, title, screen, controller);
    // The widget is tested first because onFinish_ is its member. Without a journal source the
    // page just stays, and the user can choose again.
    if (!self || !controller->isSignedIn() || !controller->hasJournalSource() || !onFinish_) co_return;
    // A report import may have switched the environment; the journal opens where it went.
    targetEnvironment_ = controller->environment();
    co_await finish();
}

QCoro::Task<> SetupStandIn::finish()
{
    const QPointer<SetupStandIn> self(this);
    JournalController *controller = &controller_;
    co_await controller->selectEnvironment(targetEnvironment_);
    if (!self || !controller->isSignedIn()) co_return;
    // Done before onFinish_, so that nothing touches the page after control is handed over.
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("setupScroll")))
        scroll->verticalScrollBar()->setValue(0);
    // Tested here as well, since the ConnectionsScreen path arrives without the check in
    // importHistory, and calling an empty std::function throws.
    if (onFinish_) onFinish_();
}

} // namespace ambrel
