/*
 * Shows the owner a button row, the notices and a grid of users, and opens the other owner pages
 * from there. Creating the state builds the view with an empty grid and starts load(), which
 * fetches the users and replaces the grid. A press on a row or a page button starts a detached
 * coroutine that opens a workspace panel with a new page. load() and exportAll() both go through
 * run(), so they share the busy state that disables their two buttons, and after an await they
 * check that the widget still exists.
 */
#include "account/owner_screen.h"

#include "account/backups_screen.h"
#include "account/email_screen.h"
#include "account/google_settings_panel.h"
#include "account/notification_composer.h"
#include "account/owner_panel_parts.h"
#include "account/owner_user_screen.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/owner_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "platform/file_dialogs.h"
#include "platform/plugin_registry.h"
#include "ui/data_grid.h"
#include "ui/feature_parts.h"
#include "ui/fonts.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"
#include "ui/wrap_layout.h"

#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <functional>

namespace ambrel {

namespace {

// The first string of a pair is the record's key, the second the column's header.
const GridColumns kUserColumns{{QStringLiteral("display_name"), QStringLiteral("Name")},
                               {QStringLiteral("email"), QStringLiteral("Email")},
                               {QStringLiteral("role"), QStringLiteral("Role")},
                               {QStringLiteral("account_count"), QStringLiteral("Accounts")},
                               {QStringLiteral("event_count"), QStringLiteral("Events")},
                               {QStringLiteral("created_at"), QStringLiteral("Created (UTC)")}};

using PageMaker = QWidget *(*)(JournalController &);

// Run from a button or a grid row that a later rebuild may replace.
QCoro::Task<> openPage(QPointer<QWidget> context, JournalController *controller, QString title,
                       PageMaker make)
{
    // The page is created only past this check, so none is made when its place is gone.
    if (!context) co_return;
    co_await openWorkspacePanel(context, std::move(title), make(*controller), controller);
}

// `user` is taken by value because the coroutine can still be running after the grid that held the
// row is gone.
QCoro::Task<> openUser(QPointer<QWidget> context, JournalController *controller, boost::json::object user)
{
    if (!context) co_return;
    // The name is read first: `user` is moved from in the call below.
    const QString title = OwnerUser(user).displayName() + QStringLiteral(" · owner view");
    co_await openWorkspacePanel(context, title, new OwnerUserScreen(*controller, std::move(user)),
                                controller);
}

} // namespace

OwnerState::OwnerState(JournalController &controller, QWidget *parent)
    : FeatureState(parent), controller_(controller)
{
    // The order matters: refreshView() does nothing until build() has made the buttons, and load()
    // replaces a grid that build() put there.
    build();
    refreshView();
    startDetached(load());
}

QString OwnerState::exportFileName(const QDate &localDate)
{
    // The locale is fixed so the digits and the form of the date do not follow the system's
    // language.
    return QStringLiteral("Ambrel-data-") +
           QLocale(QLocale::English, QLocale::UnitedStates)
               .toString(localDate, QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".json");
}

bool OwnerState::writeReplacing(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes beside the target and renames over it on commit; without the direct-write
    // fallback a folder it cannot write in fails instead of truncating the old file.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // The chain stops at the first failure, so commit() is reached only when every byte was taken;
    // a QSaveFile destroyed without a commit drops its temporary file and leaves the target alone.
    // write() returns -1 on an error, which never equals a size.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void OwnerState::build()
{
    setObjectName(QStringLiteral("ownerState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(ownerHeading(kTitle, this));
    layout->addWidget(new Notice(kNotice, false, this));

    // The row wraps in a narrow panel rather than widening it.
    auto *buttonRow = new QWidget(this);
    auto *buttons = new WrapLayout(buttonRow, 8, 8);
    export_ = ownerButton(QStringLiteral("Export all trading data"), QStringLiteral("ownerExport"),
                          ButtonVariant::filled, this);
    export_->setIcon(filledButtonIcon(QStringLiteral("file_download")));
    connect(export_, &QPushButton::clicked, this, [this] { startDetached(exportAll()); });
    refresh_ = ownerButton(QStringLiteral("Refresh users"), QStringLiteral("ownerRefreshUsers"),
                           ButtonVariant::outlined, this);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });

    // One page button of the row. `make` is a plain function pointer, so the lambdas below must
    // capture nothing and get the controller as their argument.
    struct PanelButton {
        QString text;
        QString objectName;
        QString pageTitle;
        PageMaker make;
        QString icon;
    };
    const PanelButton google{
        QStringLiteral("Google sign-in"),
        QStringLiteral("ownerGoogle"),
        QStringLiteral("Google sign-in"),
        [](JournalController &c) -> QWidget * { return new GoogleSettingsPanel(c.api(), c); },
        {}};
    const PanelButton notify{QStringLiteral("Send notification"), QStringLiteral("ownerNotification"),
                             QStringLiteral("Send notification"),
                             [](JournalController &c) -> QWidget * { return new NotificationComposer(c); },
                             QStringLiteral("notifications")};
    const PanelButton email{QStringLiteral("Password reset email"),
                            QStringLiteral("ownerEmail"),
                            QStringLiteral("Email settings"),
                            [](JournalController &c) -> QWidget * { return new EmailScreen(c); },
                            {}};
    const PanelButton backups{QStringLiteral("Database backups"),
                              QStringLiteral("ownerBackups"),
                              QStringLiteral("Database backups"),
                              [](JournalController &c) -> QWidget * { return new BackupsScreen(c); },
                              {}};
    // The click handler keeps its own copy of `entry`, since the original is a local of build()
    // and gone by the time of a press. An empty `icon` leaves the button without one.
    const auto addPanelButton = [this, buttons](const PanelButton &entry) {
        QPushButton *button = ownerButton(entry.text, entry.objectName, ButtonVariant::outlined, this);
        if (!entry.icon.isEmpty()) button->setIcon(materialIcon(entry.icon, PaletteRole::accent));
        const QPointer<QWidget> self(this);
        JournalController *controller = &controller_;
        connect(button, &QPushButton::clicked, this, [self, controller, entry] {
            startDetached(openPage(self, controller, entry.pageTitle, entry.make));
        });
        buttons->addWidget(button);
    };
    buttons->addWidget(export_);
    addPanelButton(google);
    addPanelButton(notify);
    buttons->addWidget(refresh_);
    addPanelButton(email);
    addPanelButton(backups);
    layout->addWidget(buttonRow);

    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    auto *excludes = new StyledText(kExportExcludes, TextRole::bodyMedium, this);
    excludes->setWordWrap(true);
    setTone(excludes, PaletteRole::muted);
    layout->addWidget(excludes);
    grid_ = new QVBoxLayout;
    layout->addLayout(grid_);
    auto *hint = new StyledText(kSelectHint, TextRole::bodyMedium, this);
    hint->setWordWrap(true);
    setTone(hint, PaletteRole::muted);
    layout->addWidget(hint);
    layout->addStretch();
    // Shows the grid with no rows until load() has an answer.
    showUsers();
}

// Makes a new DataGrid on each call. The row handler guards this widget, not the grid, because a
// later load() retires the grid while a page opened from it may still be up.
void OwnerState::showUsers()
{
    retireLayoutItems(grid_);
    const QPointer<QWidget> self(this);
    JournalController *controller = &controller_;
    auto *grid = new DataGrid(users_, kUserColumns, [self, controller](const boost::json::object &row) {
        startDetached(openUser(self, controller, row));
    });
    grid->setObjectName(QStringLiteral("ownerUsers"));
    grid_->addWidget(grid);
}

void OwnerState::refreshView()
{
    if (!export_) return;
    export_->setEnabled(!busy());
    refresh_->setEnabled(!busy());
    showNotices(notices_, *this);
}

QCoro::Task<> OwnerState::load()
{
    std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        const QPointer<OwnerState> self(this);
        const JsonDocument reply = co_await ownerUsers(controller_);
        // The widget may have been destroyed during the request; its members are out of reach
        // then.
        if (!self) co_return;
        // No reply counts as no users, so the grid empties rather than keeping old rows.
        users_ = reply ? records(*reply) : std::vector<boost::json::object>();
        showUsers();
    };
    co_await run(std::move(action));
}

QCoro::Task<> OwnerState::exportAll()
{
    std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        const QPointer<OwnerState> self(this);
        SaveFileRequest request;
        request.title = QStringLiteral("Export all trading data");
        // Named when the export starts, so one begun just before midnight keeps that day.
        request.suggestedName = exportFileName(now_().date());
        request.types = {{QStringLiteral("Journal JSON export"),
                          {QStringLiteral("json")},
                          {QStringLiteral("public.json")}}};
        // The path is asked for before the export request, so a cancelled dialog ends the action
        // without one being sent.
        const std::optional<QString> path =
            co_await PluginRegistry::shared().get<FileDialogs>().saveLocation(std::move(request));
        if (!self || !path) co_return;
        const JsonDocument reply = co_await ownerExport(controller_);
        // The session is checked again because a sign-out during the request must not end in a
        // file of users' data being written.
        if (!self || !controller_.session().isSignedIn()) co_return;
        const std::string text = toIndentedJsonText(reply ? *reply : boost::json::value(), 2);
        // fromRawData() does not copy: the array points into `text`, which has to stay alive and
        // unchanged until the write returns. A false result is thrown, so the saved notice below
        // is skipped.
        if (!writeReplacing(*path, QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()))))
            throw ApiFailure(kGenericFailure);
        setNotice(kSaved);
    };
    co_await run(std::move(action));
}

OwnerScreen::OwnerScreen(JournalController &controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ownerScreen"));
    state_ = new OwnerState(controller);
    holdInPanel(*this, state_);
}

bool signedInAsOwner(const ControllerSession &session)
{
    // With nobody signed in user() is null and the answer is false.
    return session.user() && textIs(*session.user(), "role", u"owner");
}

QCoro::Task<> openOwnerWorkspace(QWidget *context, JournalController &controller)
{
    co_await openWorkspacePanel(context, OwnerState::kTitle, new OwnerScreen(controller), &controller);
}

} // namespace ambrel
