/*
 * Shows where the signed-in user's notes are kept on this device and opens that folder on request.
 * resolveFolder asks for the path at construction and again when the session reports a change;
 * showFolder then puts the result, or its absence, on screen. openFolder works from the last path
 * found. Lookups run in the background and may overlap, so a running number lets only the newest
 * one store its answer.
 */
#include "journal/device_storage_panel.h"

#include "core/api.h"
#include "core/controller_session.h"
#include "core/device_notes.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QDir>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ambrel {

DeviceStoragePanel::DeviceStoragePanel(const ControllerSession &session, const JournalApi &api,
                                       QWidget *parent)
    : QWidget(parent), session_(&session), api_(api)
{
    setObjectName(QStringLiteral("deviceStoragePanel"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new StyledText(QStringLiteral("Device files"), TextRole::titleMedium, content));
    auto *intro =
        new StyledText(QStringLiteral("New screenshots, voice recordings and ordinary notes are saved on "
                                      "this device. They do not sync to the cloud or to your other "
                                      "devices."),
                       TextRole::bodyMedium, content);
    setTone(intro, PaletteRole::secondaryInk);
    column->addWidget(intro);

    path_ = new StyledText(QString(), TextRole::bodySmall, content);
    path_->setObjectName(QStringLiteral("deviceFolderPath"));
    // The path can be selected by mouse and keyboard, so the user can copy it.
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    path_->setWordWrap(true);
    setTone(path_, PaletteRole::secondaryInk);
    column->addWidget(path_);
    open_ = new QPushButton(materialIcon(QStringLiteral("folder_open")),
                            QStringLiteral("Open device files folder"), content);
    setButtonVariant(open_, ButtonVariant::outlined);
    connect(open_, &QPushButton::clicked, this, [this] { startDetached(openFolder()); });
    column->addWidget(open_, 0, Qt::AlignLeft);

    auto *keep =
        new StyledText(QStringLiteral("Keep your own copy before changing devices or removing app data. "
                                      "Earlier server attachments remain available in trade details."),
                       TextRole::bodySmall, content);
    setTone(keep, PaletteRole::muted);
    column->addWidget(keep);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Glass(content));

    connect(&session, &ControllerSession::changed, this, [this] { startDetached(resolveFolder()); });
    // Nothing is known yet, so this hides the path and the button until the first lookup answers.
    showFolder();
    startDetached(resolveFolder());
}

QCoro::Task<> DeviceStoragePanel::resolveFolder()
{
    // Example: the first lookup holds 1 and is still waiting when the session changes; the second
    // raises generation_ to 2. Whenever the first one returns, 1 no longer matches and its answer
    // is dropped.
    const int ticket = ++generation_;
    QPointer<DeviceStoragePanel> self(this);
    std::optional<QString> folder;
    // With the session object gone or nobody signed in, folder stays empty, which hides an earlier
    // user's path below.
    const std::optional<QString> userId = session_ ? session_->userId() : std::nullopt;
    if (userId) {
        try {
            folder = co_await DeviceNotes::directory(api_.baseText(), *userId);
        } catch (...) {
            // A refused user id or no support folder: the path and the button stay hidden.
            qCDebug(logStores) << "device folder unknown:" << failureSummary(std::current_exception());
            folder.reset();
        }
    }
    // self is tested first, since reading generation_ needs a living panel.
    if (!self || ticket != generation_) co_return;
    // A session change that leads to the same folder causes no redraw and no signal.
    if (folder == folder_) co_return;
    folder_ = folder;
    // The panel is brought up to date before the signal, so receivers find folder() and the
    // display in agreement.
    showFolder();
    Q_EMIT folderChanged();
}

void DeviceStoragePanel::showFolder()
{
    // Also clears the old text when the folder becomes unknown, instead of only hiding it.
    path_->setText(folder_.value_or(QString()));
    path_->setVisible(folder_.has_value());
    open_->setVisible(folder_.has_value());
}

QCoro::Task<> DeviceStoragePanel::openFolder()
{
    if (!folder_) co_return;
    const QString folder = *folder_;
    // mkpath also succeeds when the folder exists, so this matters only before the first file was
    // saved there. If it fails, nothing is launched.
    if (!QDir().mkpath(folder)) {
        qCDebug(logStores) << "device folder could not be created";
        co_return;
    }
    // Handed over as a file URL, so the path is never read by a shell.
    try {
        // The button starts this task detached and nobody waits for its result, so failures are
        // caught and logged here.
        co_await PluginRegistry::shared().get<UrlLauncher>().launch(QUrl::fromLocalFile(folder));
    } catch (...) {
        // Nothing is shown when the file manager cannot be started.
        qCDebug(logStores) << "device folder could not be opened:"
                           << failureSummary(std::current_exception());
    }
}

} // namespace ambrel
