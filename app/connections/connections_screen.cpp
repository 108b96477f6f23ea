#include "connections/connections_screen.h"

#include "connections/broker_setup_screen.h"
#include "connections/connection_records.h"
#include "connections/metatrader5_screen.h"
#include "core/api.h"
#include "core/connection_requests.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "platform/file_dialogs.h"
#include "platform/plugin_registry.h"
#include "ui/auth_field.h"
#include "ui/busy_indicator.h"
#include "ui/check_row.h"
#include "ui/details_list.h"
#include "ui/dialogs.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/kept_scroll.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/page_storage.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <utility>

namespace ambrel {

namespace {

// A busy button's progress circle, in the place of the button's icon (which is blank meanwhile).
// The button is disabled while busy, so the circle takes the disabled label's ink.
class ButtonCircle : public BusyIndicator {
public:
    explicit ButtonCircle(QPushButton *button) : BusyIndicator(button), button_(button)
    {
        setRole(PaletteRole::ink);
        setOpacity(0.38);
        setFixedSize(button->iconSize());
        setAttribute(Qt::WA_TransparentForMouseEvents);
        button->installEventFilter(this);
        hide();
    }

    // Where the button draws its icon: before the text, the two centred together.
    void place()
    {
        QStyleOptionButton option;
        option.initFrom(button_);
        option.text = button_->text();
        option.icon = button_->icon();
        option.iconSize = button_->iconSize();
        const QRect contents =
            button_->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button_);
        const QSize icon = button_->iconSize();
        const int label = icon.width() + 4 + button_->fontMetrics().horizontalAdvance(button_->text());
        const int left = contents.x() + std::max(0, (contents.width() - label) / 2);
        move(left, contents.center().y() - icon.height() / 2 + 1);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == button_ && event->type() == QEvent::Resize) place();
        return BusyIndicator::eventFilter(watched, event);
    }

private:
    QPushButton *button_;
};

const QString kTooLarge = QStringLiteral("Choose the small JSON key file downloaded from Coinbase.");
const QString kNotJson = QStringLiteral("Expected a Coinbase JSON key file.");
const QString kMissingFields =
    QStringLiteral("Expected name and privateKey fields in the Coinbase key file.");
const QString kChooseKey = QStringLiteral("Choose Coinbase key JSON");
const QString kDisconnected = QStringLiteral("disconnected");
constexpr int kMaxLabel = 80;
constexpr int kMaxKeyName = 250;
constexpr int kMaxPrivateKey = 10000;

QPushButton *button(const QString &text, const QString &name, ButtonVariant variant, QWidget *parent)
{
    auto *control = new QPushButton(text, parent);
    control->setObjectName(name);
    control->setAutoDefault(false);
    setButtonVariant(control, variant);
    return control;
}

// Opened from a header button; runs after the click so the screen may rebuild meanwhile.
QCoro::Task<> openGuide(QPointer<QWidget> context, JournalController *controller)
{
    if (context) co_await openBrokerSetupPanel(context, controller, QStringLiteral("Broker setup guide"));
}

QCoro::Task<> openReportImport(QPointer<QWidget> context, JournalController *controller)
{
    if (context)
        co_await openWorkspacePanel(context, QStringLiteral("MetaTrader 5"),
                                    new Metatrader5Screen(*controller, false), controller);
}

// One connection: its names, state, details, errors and the seven actions.
class ConnectionCard : public QWidget {
public:
    using Act = std::function<void(ConnectionAction change, bool confirm)>;
    using Show = std::function<void(QString kind)>;

    ConnectionCard(const boost::json::object &row, const Act &act, const Show &show)
        : disconnected_(shownPlain(row, "status") == kDisconnected)
    {
        setObjectName(QStringLiteral("connectionCard"));
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto *title = new StyledText(shownPlain(row, "label"), TextRole::titleMedium, content);
        title->setObjectName(QStringLiteral("connectionTitle"));
        layout->addWidget(title);
        auto *state = new StyledText(
            QStringList{shownPlain(row, "environment"), shownPlain(row, "market"), shownPlain(row, "status")}
                .join(QStringLiteral(" · ")),
            TextRole::bodyMedium, content);
        state->setObjectName(QStringLiteral("connectionState"));
        setTone(state, PaletteRole::positive);
        layout->addWidget(state);
        layout->addWidget(new DetailsList(
            row,
            {QStringLiteral("last_synced_at"), QStringLiteral("history_complete"),
             QStringLiteral("needs_review"), QStringLiteral("regular_enabled"),
             QStringLiteral("regular_status"), QStringLiteral("regular_history_complete"),
             QStringLiteral("regular_last_synced_at"), QStringLiteral("regular_activity_count")},
            content));
        // A regular-history run that failed for the reason the last sync did says it once.
        QStringList reasons;
        for (const char *key : {"last_error", "regular_error"}) {
            const boost::json::value *error = recordValue(row, key);
            if (!error) continue;
            const QString reason = valueText(*error);
            if (reasons.contains(reason)) continue;
            reasons.append(reason);
            auto *notice = new Notice(reason, true, content);
            notice->setObjectName(QString::fromLatin1(key));
            layout->addWidget(notice);
        }
        const bool automatic = recordIsTrue(row, "auto_enabled");
        const bool regular = recordIsTrue(row, "regular_enabled");
        auto *service = new QHBoxLayout;
        service->setSpacing(8);
        addService(
            service,
            button(QStringLiteral("Sync now"), QStringLiteral("syncNow"), ButtonVariant::filled, content),
            [act] {
                act({ConnectionAction::Kind::Sync, false}, false);
            });
        addService(service,
                   button(automatic ? QStringLiteral("Pause automatic sync")
                                    : QStringLiteral("Resume automatic sync"),
                          QStringLiteral("automaticSync"), ButtonVariant::outlined, content),
                   [act, automatic] {
                       act({ConnectionAction::Kind::AutomaticSync, !automatic}, false);
                   });
        addService(service,
                   button(regular ? QStringLiteral("Disable regular history")
                                  : QStringLiteral("Enable regular Coinbase history"),
                          QStringLiteral("regularHistory"), ButtonVariant::outlined, content),
                   [act, regular] {
                       act({ConnectionAction::Kind::RegularHistory, !regular}, false);
                   });
        addService(service,
                   button(QStringLiteral("Rescan full history"), QStringLiteral("rescan"),
                          ButtonVariant::outlined, content),
                   [act] {
                       act({ConnectionAction::Kind::Sync, true}, true);
                   });
        service->addStretch();
        layout->addLayout(service);
        auto *records = new QHBoxLayout;
        records->setSpacing(8);
        addRecords(records,
                   button(QStringLiteral("Sync history"), QStringLiteral("syncHistory"), ButtonVariant::text,
                          content),
                   [show] { show(ConnectionRecordsState::kHistory); });
        addRecords(records,
                   button(QStringLiteral("Review excluded fills"), QStringLiteral("reviewFills"),
                          ButtonVariant::text, content),
                   [show] { show(ConnectionRecordsState::kReview); });
        addService(records,
                   button(QStringLiteral("Disconnect key (keep trades)"), QStringLiteral("disconnectKey"),
                          ButtonVariant::text, content),
                   [act] { act({ConnectionAction::Kind::Disconnect}, true); });
        records->addStretch();
        layout->addLayout(records);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new Glass(content));
    }

    void setBusy(bool busy)
    {
        for (QPushButton *control : service_)
            control->setEnabled(!busy && !disconnected_);
        for (QPushButton *control : records_)
            control->setEnabled(!busy);
    }

private:
    template <class Fn> void addService(QHBoxLayout *row, QPushButton *control, Fn onClick)
    {
        service_.append(control);
        row->addWidget(control);
        QObject::connect(control, &QPushButton::clicked, this, onClick);
    }
    template <class Fn> void addRecords(QHBoxLayout *row, QPushButton *control, Fn onClick)
    {
        records_.append(control);
        row->addWidget(control);
        QObject::connect(control, &QPushButton::clicked, this, onClick);
    }

    bool disconnected_;
    QList<QPushButton *> service_;
    QList<QPushButton *> records_;
};

} // namespace

ConnectionsState::ConnectionsState(JournalController &controller, ConnectionsOptions options, QWidget *parent)
    : FeatureState(parent), controller_(controller), options_(std::move(options))
{
    setObjectName(QStringLiteral("connectionsScreen"));
    buildInputs();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    if (options_.compact)
        buildCompact(layout);
    else
        buildFull(layout);
    showForm_ = options_.startWithKeyForm;
    refreshView();
    startDetached(load());
}

void ConnectionsState::buildInputs()
{
    labelField_ = new AuthField(QStringLiteral("Connection name"), QStringLiteral("connectionName"), this);
    labelField_->setMaxLength(kMaxLabel);
    labelField_->edit()->setText(kDefaultLabel);
    keyNameField_ = new AuthField(QStringLiteral("API key name"), QStringLiteral("apiKeyName"), this);
    keyNameField_->setMaxLength(kMaxKeyName);
    keyNameField_->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    privateKeyField_ =
        new AuthField(QStringLiteral("Complete ECDSA private key"), QStringLiteral("privateKey"), this);
    privateKeyField_->setMaxLength(kMaxPrivateKey);
    privateKeyField_->setConcealed(true);
    // Masked with "•" rather than the style's own heavier dot.
    privateKeyField_->edit()->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
}

QLineEdit *ConnectionsState::labelInput() const
{
    return labelField_->edit();
}

QLineEdit *ConnectionsState::keyNameInput() const
{
    return keyNameField_->edit();
}

QLineEdit *ConnectionsState::privateKeyInput() const
{
    return privateKeyField_->edit();
}

std::vector<boost::json::object> ConnectionsState::shownConnections() const
{
    if (!options_.accountId) return connections_;
    std::vector<boost::json::object> shown;
    for (const boost::json::object &row : connections_) {
        if (connectionAccountId(row) == *options_.accountId) shown.push_back(row);
    }
    return shown;
}

// ---- building

void ConnectionsState::buildFull(QVBoxLayout *layout)
{
    layout->addWidget(buildHeader());
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    form_ = buildForm();
    layout->addWidget(form_);
    empty_ =
        new Notice(QStringLiteral("No broker connection yet. Paper trading is available through CSV import."),
                   false, this);
    empty_->setObjectName(QStringLiteral("noConnections"));
    layout->addWidget(empty_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(14);
    layout->addLayout(cards_);
    layout->addStretch();
}

QWidget *ConnectionsState::buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (options_.accountId) {
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *refresh = button(QStringLiteral("Refresh status"), QStringLiteral("refreshStatus"),
                               ButtonVariant::text, header);
        refresh->setIcon(materialIcon(QStringLiteral("refresh"), PaletteRole::accent));
        QObject::connect(refresh, &QPushButton::clicked, this, [this] { startDetached(load()); });
        headerButtons_.append(refresh);
        row->addWidget(refresh);
        column->addLayout(row);
        return header;
    }
    auto *guides = new QHBoxLayout;
    guides->setSpacing(8);
    auto *guide = button(QStringLiteral("Step-by-step connection guide"), QStringLiteral("connectionGuide"),
                         ButtonVariant::outlined, header);
    QObject::connect(guide, &QPushButton::clicked, this,
                     [this] { startDetached(openGuide(QPointer<QWidget>(this), &controller_)); });
    guides->addWidget(guide);
    auto *report = button(QStringLiteral("Import MetaTrader 5 report"), QStringLiteral("importMt5Report"),
                          ButtonVariant::outlined, header);
    QObject::connect(report, &QPushButton::clicked, this,
                     [this] { startDetached(openReportImport(QPointer<QWidget>(this), &controller_)); });
    guides->addWidget(report);
    guides->addStretch();
    column->addLayout(guides);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    formToggle_ = button(QStringLiteral("Connect Coinbase"), QStringLiteral("keyFormToggle"),
                         ButtonVariant::filled, header);
    QObject::connect(formToggle_, &QPushButton::clicked, this, &ConnectionsState::toggleForm);
    headerButtons_.append(formToggle_);
    actions->addWidget(formToggle_);
    auto *refresh = button(QStringLiteral("Refresh status"), QStringLiteral("refreshStatus"),
                           ButtonVariant::outlined, header);
    QObject::connect(refresh, &QPushButton::clicked, this, [this] { startDetached(load()); });
    headerButtons_.append(refresh);
    actions->addWidget(refresh);
    actions->addStretch();
    column->addLayout(actions);
    return header;
}

QWidget *ConnectionsState::buildForm()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        new StyledText(QStringLiteral("Coinbase spot · View-only key"), TextRole::titleMedium, content));
    layout->addWidget(
        new Notice(QStringLiteral("Create an ECDSA key for Coinbase App & Advanced Trade with View "
                                  "permission only. Trade and Transfer permissions must be off. Your "
                                  "key is encrypted on the backend. Only spot syncing is supported in "
                                  "this version."),
                   false, content));
    layout->addWidget(labelField_);
    auto *chooseRow = new QHBoxLayout;
    auto *choose = button(kChooseKey, QStringLiteral("chooseKeyFile"), ButtonVariant::outlined, content);
    QObject::connect(choose, &QPushButton::clicked, this, [this] { startDetached(chooseKey()); });
    chooseRow->addWidget(choose);
    chooseRow->addStretch();
    layout->addLayout(chooseRow);
    layout->addWidget(keyNameField_);
    layout->addWidget(privateKeyField_);
    autoSync_ = new CheckRow(QStringLiteral("Keep automatic syncing enabled"),
                             QStringLiteral("keepAutomaticSync"), QString(), content);
    autoSync_->checkBox()->setChecked(autoEnabled_);
    QObject::connect(autoSync_->checkBox(), &QCheckBox::toggled, this,
                     [this](bool on) { autoEnabled_ = on; });
    layout->addWidget(autoSync_);
    auto *submitRow = new QHBoxLayout;
    auto *submit = button(QStringLiteral("Connect read-only Coinbase"), QStringLiteral("connectKey"),
                          ButtonVariant::filled, content);
    QObject::connect(submit, &QPushButton::clicked, this, [this] { startDetached(connect()); });
    submitRow->addWidget(submit);
    submitRow->addStretch();
    layout->addLayout(submitRow);
    formControls_ = {labelField_, choose, keyNameField_, privateKeyField_, autoSync_, submit};
    auto *panel = new Glass(content, Glass::kDefaultInset, this);
    panel->setObjectName(QStringLiteral("keyForm"));
    return panel;
}

void ConnectionsState::buildCompact(QVBoxLayout *layout)
{
    // The compact face sends the label without showing it.
    labelField_->hide();
    fileButton_ = button(kChooseKey, QStringLiteral("chooseKeyFile"), ButtonVariant::outlined, this);
    fileButton_->setMinimumHeight(44);
    QObject::connect(fileButton_, &QPushButton::clicked, this, [this] { startDetached(chooseKey()); });
    layout->addWidget(fileButton_);
    auto *privacy =
        new StyledText(QStringLiteral("Your key stays private and encrypted."), TextRole::bodySmall, this);
    privacy->setAlignment(Qt::AlignHCenter);
    setTone(privacy, PaletteRole::muted);
    layout->addWidget(privacy);
    auto *manualBody = new QWidget;
    auto *manualLayout = new QVBoxLayout(manualBody);
    manualLayout->setContentsMargins(0, 4, 0, 4);
    manualLayout->setSpacing(10);
    manualLayout->addWidget(keyNameField_);
    manualLayout->addWidget(privateKeyField_);
    // Typing by hand means the inputs no longer hold the file's key.
    for (QLineEdit *input : {keyNameInput(), privateKeyInput()}) {
        QObject::connect(input, &QLineEdit::textEdited, this, [this] {
            keyFileName_.clear();
            refreshView();
        });
        QObject::connect(input, &QLineEdit::textChanged, this, [this] { refreshView(); });
    }
    manual_ = new ExpansionTile(QStringLiteral("Enter a key manually"), manualBody, false, this);
    manual_->setObjectName(kManualKeySection);
    QObject::connect(manual_, &ExpansionTile::expansionChanged, this, [this](bool open) {
        if (PageStorage *store = PageStorage::of(this)) store->setValue(kManualKeySection, open);
    });
    layout->addWidget(manual_);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    compactConnect_ =
        button(QStringLiteral("Connect Coinbase"), QStringLiteral("connectKey"), ButtonVariant::filled, this);
    compactConnect_->setMinimumHeight(44);
    compactCircle_ = new ButtonCircle(compactConnect_);
    QObject::connect(compactConnect_, &QPushButton::clicked, this, [this] { startDetached(connect()); });
    layout->addWidget(compactConnect_);
    auto *automatic = new StyledText(QStringLiteral("Automatic sync is on. You can pause it anytime."),
                                     TextRole::bodySmall, this);
    automatic->setAlignment(Qt::AlignHCenter);
    setTone(automatic, PaletteRole::muted);
    layout->addWidget(automatic);
    layout->addStretch();
}

// ---- showing

void ConnectionsState::refreshView()
{
    if (!notices_) return;
    showNotices();
    const bool locked = busy();
    if (locked) noteTypingFocus();
    if (options_.compact)
        refreshCompact(locked);
    else
        refreshFull(locked);
    if (!locked)
        restoreTypingFocus();
    else if (typing_)
        displaced_ = QApplication::focusWidget();
}

void ConnectionsState::refreshCompact(bool locked)
{
    const bool read = !keyFileName_.isEmpty();
    fileButton_->setText(read ? keyFileName_ : kChooseKey);
    fileButton_->setIcon(read ? materialIcon(QStringLiteral("check_circle"), PaletteRole::positive)
                              : materialIcon(QStringLiteral("upload"), PaletteRole::accent));
    fileButton_->setEnabled(!locked);
    keyNameField_->setEnabled(!locked);
    privateKeyField_->setEnabled(!locked);
    const bool filled =
        !keyNameInput()->text().trimmed().isEmpty() && !privateKeyInput()->text().trimmed().isEmpty();
    compactConnect_->setEnabled(!locked && filled);
    compactConnect_->setText(locked ? QStringLiteral("Connecting…") : QStringLiteral("Connect Coinbase"));
    if (locked) {
        // A blank icon of the same size keeps the place that the circle takes.
        QPixmap blank(compactConnect_->iconSize());
        blank.fill(Qt::transparent);
        compactConnect_->setIcon(QIcon(blank));
    } else {
        compactConnect_->setIcon(materialIcon(QStringLiteral("link"), PaletteRole::surface));
    }
    static_cast<ButtonCircle *>(compactCircle_)->place();
    compactCircle_->setVisible(locked);
}

void ConnectionsState::refreshFull(bool locked)
{
    for (QPushButton *control : headerButtons_)
        control->setEnabled(!locked);
    if (formToggle_)
        formToggle_->setText(showForm_ ? QStringLiteral("Close key form")
                                       : QStringLiteral("Connect Coinbase"));
    form_->setVisible(showForm_);
    for (QWidget *control : formControls_)
        control->setEnabled(!locked);
    empty_->setVisible(!locked && shownConnections().empty());
    for (int i = 0; i < cards_->count(); ++i) {
        if (auto *card = dynamic_cast<ConnectionCard *>(cards_->itemAt(i)->widget())) card->setBusy(locked);
    }
}

// The inputs are disabled while an action runs, which takes their focus; the one being typed in gets it
// back afterwards unless the user has moved on meanwhile.
void ConnectionsState::noteTypingFocus()
{
    for (QLineEdit *input : {labelInput(), keyNameInput(), privateKeyInput()})
        if (input->hasFocus()) typing_ = input;
}

void ConnectionsState::restoreTypingFocus()
{
    const QPointer<QLineEdit> typing = std::exchange(typing_, nullptr);
    const QPointer<QWidget> displaced = std::exchange(displaced_, nullptr);
    const QWidget *focus = QApplication::focusWidget();
    if (typing && typing->isEnabled() && typing->isVisible() && (!focus || focus == displaced))
        typing->setFocus();
}

// The manual section opens as the page last left it; the page's store is only reachable once shown.
void ConnectionsState::showEvent(QShowEvent *event)
{
    FeatureState::showEvent(event);
    if (!manual_ || manualRestored_) return;
    manualRestored_ = true;
    if (const PageStorage *store = PageStorage::of(this))
        manual_->setExpanded(store->value(kManualKeySection).toBool());
}

void ConnectionsState::showNotices()
{
    retireLayoutItems(notices_);
    for (QWidget *view : notices())
        notices_->addWidget(view);
}

void ConnectionsState::rebuildCards()
{
    if (!cards_) return;
    retireLayoutItems(cards_);
    const QPointer<ConnectionsState> self(this);
    for (const boost::json::object &row : shownConnections()) {
        // The card's buttons start the screen's own tasks; the card may be gone when they finish.
        const auto act = [self, row](ConnectionAction change, bool confirm) {
            if (self) startDetached(self->action(row, change, confirm));
        };
        const auto show = [self, row](QString kind) {
            if (self) startDetached(self->showHistory(row, std::move(kind)));
        };
        auto *card = new ConnectionCard(row, act, show);
        card->setBusy(busy());
        cards_->addWidget(card);
    }
}

void ConnectionsState::toggleForm()
{
    showForm_ = !showForm_;
    if (!showForm_) clearKeyInputs();
    refreshView();
}

void ConnectionsState::clearKeyInputs()
{
    // setText, not clear(): it also drops the undo history, which would still hold the key.
    keyNameInput()->setText(QString());
    privateKeyInput()->setText(QString());
}

// ---- loading and actions

QCoro::Task<> ConnectionsState::load()
{
    const auto steps = [this] { return reload(); };
    co_await run(steps);
}

QCoro::Task<> ConnectionsState::reload()
{
    const QPointer<ConnectionsState> self(this);
    const JsonDocument answer = co_await connectionList(controller_);
    if (!self) co_return;
    connections_ = records(*answer);
    rebuildCards();
    refreshView();
}

QCoro::Task<> ConnectionsState::action(boost::json::object connection, ConnectionAction change, bool confirm)
{
    const KeptScroll kept(this);
    const QPointer<ConnectionsState> self(this);
    if (confirm) {
        const bool disconnect = change.kind == ConnectionAction::Kind::Disconnect;
        const bool confirmed = co_await confirmAction(
            this,
            disconnect ? QStringLiteral("Disconnect this key?") : QStringLiteral("Rescan full history?"),
            disconnect
                ? QStringLiteral("The stored key will be removed. Existing trades and notes will remain.")
                : QStringLiteral("The backend will scan history again. Existing records are checked for "
                                 "duplicates."),
            QStringLiteral("Continue"));
        if (!self || !confirmed) co_return;
    }
    // Handed over in members: the action is awaited at once and reads them before its first wait.
    pendingId_ = textUnder(connection, "id");
    pendingAction_ = change;
    const auto steps = [this] { return actionSteps(); };
    co_await run(steps);
    if (self) kept.restore();
}

QCoro::Task<> ConnectionsState::actionSteps()
{
    const QPointer<ConnectionsState> self(this);
    JournalController &controller = controller_;
    const QString id = std::exchange(pendingId_, QString());
    const std::optional<ConnectionAction> change = std::exchange(pendingAction_, std::nullopt);
    if (!change) co_return;
    co_await changeConnection(controller, id, *change);
    if (!self) co_return;
    co_await reload();
    if (!self) co_return;
    co_await controller.refresh();
    if (!self) co_return;
    setNotice(change->kind == ConnectionAction::Kind::Sync
                  ? QStringLiteral("Sync requested. Use Refresh status to see progress.")
                  : QStringLiteral("Connection updated."));
}

QCoro::Task<> ConnectionsState::showHistory(boost::json::object connection, QString kind)
{
    const QString connectionId = textUnder(connection, "id");
    const QString title = kind == ConnectionRecordsState::kHistory ? QStringLiteral("Sync history")
                                                                   : QStringLiteral("Fills needing review");
    auto *records = new ConnectionRecords(controller_, connectionId, kind);
    co_await openWorkspacePanel(this, title, records, &controller_);
}

QCoro::Task<> ConnectionsState::connect()
{
    const KeptScroll kept(this);
    const QPointer<ConnectionsState> self(this);
    const auto steps = [this] { return connectSteps(); };
    co_await run(steps);
    if (self) kept.restore();
}

QCoro::Task<> ConnectionsState::connectSteps()
{
    const QPointer<ConnectionsState> self(this);
    JournalController &controller = controller_;
    const std::optional<QString> user = controller.session().userId();
    CoinbaseKey key{labelInput()->text().trimmed().toStdString(),
                    keyNameInput()->text().trimmed().toStdString(), privateKeyInput()->text().toStdString(),
                    autoEnabled_};
    std::exception_ptr failure;
    try {
        // Moved into the request, so this frame keeps no copy of the key while it waits.
        co_await connectCoinbase(controller, std::move(key));
    } catch (...) {
        failure = std::current_exception();
    }
    key = CoinbaseKey();
    if (!self) co_return;
    clearKeyInputs();
    if (failure) std::rethrow_exception(failure);
    if (!controller.session().isSignedIn() || controller.session().userId() != user) co_return;
    showForm_ = false;
    co_await reload();
    if (!self) co_return;
    co_await controller.refresh();
    if (!self) co_return;
    setNotice(
        QStringLiteral("Connected. History is syncing. If you use regular Coinbase Buy/Sell, enable regular "
                       "history below too."));
    if (!controller.session().isSignedIn() || controller.session().userId() != user) co_return;
    if (options_.onConnected) options_.onConnected();
}

QCoro::Task<> ConnectionsState::chooseKey()
{
    const auto steps = [this] { return chooseSteps(); };
    co_await run(steps);
}

QCoro::Task<> ConnectionsState::chooseSteps()
{
    const QPointer<ConnectionsState> self(this);
    JournalController &controller = controller_;
    OpenFileRequest request{kChooseKey,
                            {FileTypeGroup{QStringLiteral("Coinbase key JSON"),
                                           {QStringLiteral("json")},
                                           {QStringLiteral("public.json")}}}};
    const std::optional<QString> path =
        co_await PluginRegistry::shared().get<FileDialogs>().openFile(std::move(request));
    if (!path || !self || !controller.session().isSignedIn()) co_return;
    clearKeyInputs();
    keyFileName_.clear();
    refreshView();
    QFile file(*path);
    if (QFileInfo(file).size() > kMaxKeyFileBytes) throw ApiFailure(kTooLarge);
    if (!file.open(QIODevice::ReadOnly)) throw ApiFailure(kNotJson);
    // One byte past the limit tells a file that grew since it was measured.
    const QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
    if (bytes.size() > kMaxKeyFileBytes) throw ApiFailure(kTooLarge);
    const std::optional<boost::json::value> parsed = parseJson(bytes);
    if (!parsed) throw ApiFailure(kNotJson);
    const boost::json::object *fields = parsed->if_object();
    const std::optional<QString> name = fields ? textOnly(*fields, "name") : std::nullopt;
    const std::optional<QString> key = fields ? textOnly(*fields, "privateKey") : std::nullopt;
    if (!name || !key) throw ApiFailure(kMissingFields);
    keyNameInput()->setText(*name);
    privateKeyInput()->setText(*key);
    keyFileName_ = QFileInfo(*path).fileName();
    refreshView();
}

ConnectionsScreen::ConnectionsScreen(JournalController &controller, ConnectionsOptions options,
                                     QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    state_ = new ConnectionsState(controller, std::move(options), this);
    layout->addWidget(state_);
}

} // namespace ambrel
