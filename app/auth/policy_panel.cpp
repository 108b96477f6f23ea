/*
 * Builds the data and owner-access policy as a heading above one selectable block of text, and
 * offers it in a scrolling view. The wording comes from two static functions, so it can be read
 * without creating a widget. The constructor fills a column with both texts and only then hands it
 * to the Glass base, while policyPage puts a new panel into a scroll area.
 */
#include "auth/policy_panel.h"

#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

namespace ambrel {

// Glass starts with no child because the column does not exist until the body runs; setChild at
// the end supplies it.
PolicyPanel::PolicyPanel(QWidget *parent) : Glass(nullptr, kDefaultInset, parent)
{
    setObjectName(QStringLiteral("policyPanel"));
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *title = new StyledText(heading(), TextRole::titleLarge, column);
    title->setObjectName(QStringLiteral("policyHeading"));
    // The heading grows with the user's text scale: a factor of 1.5 gives 36 instead of 24.
    title->setFont(appFont(24 * textScaleFactor(), QFont::DemiBold));
    layout->addWidget(title);

    auto *body = new StyledText(text(), TextRole::bodyMedium, column);
    body->setObjectName(QStringLiteral("policyText"));
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(body);
    setChild(column);
}

QString PolicyPanel::heading()
{
    return QStringLiteral("Trading data and owner access");
}

QString PolicyPanel::text()
{
    // Each entry is one paragraph. The version comes last and is taken from kVersion, so the shown
    // text follows the constant.
    const QStringList paragraphs{
        QStringLiteral("Your journal is private from other regular users."),
        QStringLiteral(
            "The platform owner can view and export all users\u2019 trading accounts, imported orders and "
            "fills, original imported data, calculated trades, broker records and earlier server "
            "attachments and writing. New screenshots, voice recordings and ordinary notes are stored on "
            "the originating device and are not available in cloud exports. Back up the local app data "
            "before uninstalling or changing devices. Exports include names and email addresses to "
            "identify the owner of each record."),
        QStringLiteral(
            "Signing out revokes that session and retains trading records and notes. "
            "Disconnecting a broker removes the active stored API key and retains trading records. "
            "This version does not provide self-service account deletion; contact the owner about "
            "data requests."),
        QStringLiteral("Exchange API keys and email credentials are encrypted on the backend. Passwords are "
                       "stored as one-way hashes. Trading-data exports exclude passwords, password hashes, "
                       "session tokens, exchange keys and owner setup codes. Owner views and exports are "
                       "logged."),
        QStringLiteral("Full database backups contain the complete database, including hashed credentials "
                       "and encrypted keys. Keep backups and their recovery key private."),
        QStringLiteral("Password recovery uses the configured email service. Reset links expire after 15 "
                       "minutes and work once."),
        QStringLiteral("Optional Google sign-in receives your identity, verified email, profile name and "
                       "Google profile photo. This flow does not send trading history or broker credentials "
                       "to Google. Existing accounts confirm their Ambrel password or link Google while "
                       "signed in, retaining their role."),
        QStringLiteral("Policy version: ") + kVersion,
    };
    // The separator goes only between entries, so the text ends with "Policy version:
    // owner-access-v1" and no trailing empty line.
    return paragraphs.join(QStringLiteral("\n\n"));
}

QWidget *policyPage(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("policyPage"));
    // The body follows the viewport's width. This matters because the horizontal bar is off, so
    // nobody could scroll sideways to content that stuck out.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new PolicyPanel(body));
    // Takes up spare height, so a short policy stays at the top.
    layout->addStretch();
    // Comes after the layout is in place, as QScrollArea requires, and makes the scroll area the
    // owner of the body.
    scroll->setWidget(body);
    return scroll;
}

} // namespace ambrel
