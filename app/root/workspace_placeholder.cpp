/*
 * Builds a centred card with a notice, a line naming the user and a sign-out button. The click
 * goes through signOut() to a detached coroutine, so the interface does not wait for the logout,
 * and nothing here changes the page afterwards.
 */
#include "root/workspace_placeholder.h"

#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "ui/glass.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

QString userLine(const JournalController &controller)
{
    const auto &user = controller.user();
    // No user gives an empty line rather than a sentence without a name.
    if (!user) return {};
    const auto *name = user->if_contains("display_name");
    const auto *email = user->if_contains("email");
    // A display name that is absent, not a string or empty counts as none, and the line then shows
    // the email alone.
    const QString shownName = name && name->is_string() ? plainText(*name) : QString();
    const QString shownEmail = email && email->is_string() ? plainText(*email) : QString();
    if (shownName.isEmpty()) return QStringLiteral("Signed in as %1").arg(shownEmail);
    // Both values go into one arg() call, so a "%2" typed inside the name is not taken for the
    // email's place.
    return QStringLiteral("Signed in as %1 (%2)").arg(shownName, shownEmail);
}

// The pointer is copied into the coroutine's frame, so nothing here touches the widget, which may
// be gone before the logout ends; the controller must outlive it.
QCoro::Task<> logoutOf(JournalController *controller)
{
    co_await controller->logout();
}

} // namespace

WorkspacePlaceholder::WorkspacePlaceholder(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("workspacePlaceholder"));
    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    auto *card = new QWidget(this);
    card->setMaximumWidth(520);
    auto *layout = new QVBoxLayout(card);
    auto *title =
        new QLabel(QStringLiteral("Placeholder: the workspace is not available in this version yet."), card);
    title->setWordWrap(true);
    setTextStyle(title, TextRole::titleMedium);
    auto *who = new QLabel(userLine(controller), card);
    who->setObjectName(QStringLiteral("signedInUser"));
    auto *signOut = new QPushButton(QStringLiteral("Sign out"), card);
    setButtonVariant(signOut, ButtonVariant::filled);
    connect(signOut, &QPushButton::clicked, this, &WorkspacePlaceholder::signOut);
    layout->addWidget(title);
    layout->addWidget(who);
    layout->addWidget(signOut, 0, Qt::AlignLeft);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();
}

void WorkspacePlaceholder::signOut()
{
    startDetached(logoutOf(&controller_));
}

} // namespace ambrel
