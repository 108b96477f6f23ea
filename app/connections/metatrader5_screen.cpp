/*
 * Shows a form that sends a MetaTrader 5 HTML report to the service for a preview and then for
 * saving, with the automatic sync panel above it when not embedded. Unlike a text box, the decoded
 * report is held in reportText_ and never displayed; the server, account type, currency and time
 * zone come from the controls. Edits to these go to invalidate(), and refreshView() sets the
 * controls from the fields and busy(). send() remembers the account type it used, so that
 * committed() can switch the journal to the matching environment.
 */
#include "connections/metatrader5_screen.h"

#include "connections/import_parts.h"
#include "connections/mt5_auto_panel.h"
#include "connections/report_file.h"
#include "connections/setup_step.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/import_requests.h"
#include "core/json.h"
#include "core/service_config.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "platform/file_dialogs.h"
#include "ui/auth_field.h"
#include "ui/data_grid.h"
#include "ui/feature_parts.h"
#include "ui/fonts.h"
#include "ui/links.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"

#include <boost/json/string.hpp>

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace ambrel {
namespace {

const QString kTooLarge = QStringLiteral("Choose a report smaller than 2 MB.");
// Shown by decodeFile() when a report is refused for a reason other than its size.
const QString kWrongFile = QStringLiteral("Use the original UTF-8 or UTF-16 HTML report exported by MT5.");
const QString kChooseFile = QStringLiteral("Choose MT5 HTML report");
constexpr int kSelectWidth = 360;

// Each pair is a key of the preview row and its column title. The four amounts that make up the
// result stand directly before it, so a row can be added up from left to right.
const GridColumns kRowColumns = {
    {"source_event_id", "Position"},
    {"symbol", "Symbol"},
    {"direction", "Direction"},
    {"quantity", "Reported volume"},
    {"opened_at", "Opened (UTC)"},
    {"closed_at", "Closed (UTC)"},
    {"profit", "Profit"},
    {"commission", "Commission"},
    {"swap", "Swap"},
    {"fee", "Fee"},
    {"net_pnl", "Result"},
    {"status", "Status"},
};

// Replaces the path and fragment of the built-in site address, so the result ends in
// "/getting-started#metatrader5" whatever path that address had.
QString guideLink()
{
    QUrl link(builtInSiteUrl());
    link.setPath(QStringLiteral("/getting-started"));
    link.setFragment(QStringLiteral("metatrader5"));
    return link.toString(QUrl::FullyEncoded);
}

// Started detached, so it takes its pointer by value into the coroutine's own frame. If the widget
// is already gone, no link is opened.
QCoro::Task<> openGuide(QPointer<QWidget> context)
{
    if (context) co_await openSetupLink(context, guideLink());
}

} // namespace

Metatrader5State::Metatrader5State(JournalController &controller, bool embedded, QWidget *parent)
    : ImportFlowState(controller,
                      {kChooseFile,
                       {QStringLiteral("MT5 History HTML"),
                        {QStringLiteral("html"), QStringLiteral("htm")},
                        {QStringLiteral("public.html")}},
                       kTooLarge},
                      parent)
{
    setObjectName(QStringLiteral("metatrader5Import"));
    build(embedded);
    // Sets the first enabled states once every control exists. With no report loaded, the preview
    // button starts disabled.
    refreshView();
}

// Creates a labelled line edit whose edits go to invalidate(). The initial text is given to the
// constructor, before the signal is connected, so the defaults set during build() don't count as
// edits.
QLineEdit *Metatrader5State::addField(QVBoxLayout *column, const QString &label, const QString &hint,
                                      int maxLength, const QString &name, const QString &text)
{
    auto *field = new QLineEdit(text, this);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    limitLength(*field, maxLength);
    field->setMaximumWidth(kSelectWidth);
    connect(field, &QLineEdit::textChanged, this, &Metatrader5State::invalidate);
    column->addWidget(import_parts::labelled(label, field));
    return field;
}

// Creates the controls from top to bottom. The preview button is the last control refreshView()
// touches directly, and that method uses it to tell whether the form is ready.
void Metatrader5State::build(bool embedded)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *title = new StyledText(QStringLiteral("MetaTrader 5"), TextRole::titleLarge, this);
    title->setObjectName(QStringLiteral("importTitle"));
    column->addWidget(title);
    if (!embedded) {
        column->addWidget(import_parts::muted(
            QStringLiteral("Automatic sync or an HTML report. No trading password is needed.")));
        column->addWidget(buildAutoPanel());
    }
    auto *heading =
        new StyledText(QStringLiteral("Optional: manual HTML report import"), TextRole::titleMedium, this);
    column->addWidget(heading);
    column->addWidget(new SetupStep(
        QStringLiteral("01"), QStringLiteral("Export the correct report"),
        QStringLiteral(
            "In desktop MT5, open Toolbox → History. Choose Positions and All History, then right-click "
            "→ Report → HTML. Use English and keep the original file. Orders/Deals-only, PDF, Excel and "
            "Strategy Tester reports are not supported."),
        this));

    server_ = addField(column, QStringLiteral("Broker server name"),
                       QStringLiteral("BrokerName-Demo, as shown in MT5"), 100, QStringLiteral("mt5Server"));
    // The stored values "paper" and "live" are more than labels: they are sent with the import,
    // and committed() later passes the sent one to selectEnvironment().
    type_ = new PdfSelect(QStringLiteral("MT5 account type"), accountType_, kSelectWidth,
                          {{QStringLiteral("paper"), QStringLiteral("Demo → Paper journal")},
                           {QStringLiteral("live"), QStringLiteral("Real → Live journal")}},
                          [this](QString type) { selectAccountType(type); });
    type_->setObjectName(QStringLiteral("mt5AccountType"));
    column->addWidget(import_parts::labelled(QStringLiteral("MT5 account type"), type_));
    currency_ = addField(column, QStringLiteral("Account currency"), QStringLiteral("USD, EUR, GBP…"), 3,
                         QStringLiteral("mt5Currency"), QStringLiteral("USD"));
    // This is only a hint to on-screen keyboards and doesn't change typed letters, so send()
    // converts the currency to upper case itself.
    currency_->setInputMethodHints(Qt::ImhPreferUppercase);
    timeZone_ = addField(column, QStringLiteral("Broker server time zone"),
                         QStringLiteral("UTC+02:00 or Europe/Helsinki"), 64, QStringLiteral("mt5TimeZone"),
                         QStringLiteral("UTC"));
    column->addWidget(import_parts::muted(QStringLiteral(
        "Confirm your broker’s server time zone. Fixed UTC offsets do not adjust for daylight saving. "
        "The account number is read from the report; the server name keeps different brokers’ "
        "accounts separate.")));

    chooseFile_ = import_parts::chooseButton(kChooseFile, QStringLiteral("chooseMt5File"), this);
    // The button handlers start detached tasks, which may outlast the form. They receive this
    // guarded pointer, which becomes null when the form is destroyed.
    const QPointer<Metatrader5State> self(this);
    connect(chooseFile_, &QPushButton::clicked, this,
            [self] { startDetached(import_parts::chooseOf(self)); });
    column->addWidget(chooseFile_, 0, Qt::AlignLeft);
    fileLabel_ = import_parts::fileNameLabel();
    column->addWidget(fileLabel_);

    noticeArea_ = import_parts::addNoticeArea(column);
    previewButton_ = import_parts::filledButton(QStringLiteral("Preview closed positions"),
                                                QStringLiteral("previewImport"));
    connect(previewButton_, &QPushButton::clicked, this,
            [self] { startDetached(import_parts::submitOf(self, false)); });
    column->addWidget(previewButton_, 0, Qt::AlignLeft);
    addPreviewArea(column);

    column->addWidget(import_parts::muted(QStringLiteral(
        "Only completed positions are imported. Open positions, individual executions, deposits, "
        "withdrawals and separate balance charges are not imported. Compare the preview with MT5 "
        "before saving. Export another report to add later history.")));
    auto *guide = new QPushButton(QStringLiteral("Open illustrated MT5 guide"), this);
    guide->setObjectName(QStringLiteral("openMt5Guide"));
    // In a dialog, an auto-default button can be triggered by the Enter key; turning it off means
    // the guide opens only when this button itself is used.
    guide->setAutoDefault(false);
    setButtonVariant(guide, ButtonVariant::text);
    const QPointer<QWidget> context(this);
    connect(guide, &QPushButton::clicked, this, [context] { startDetached(openGuide(context)); });
    column->addWidget(guide, 0, Qt::AlignLeft);
}

// The automatic terminal sync panel of the not-embedded form: MT5, every account.
QWidget *Metatrader5State::buildAutoPanel()
{
    return new Mt5AutoPanel(controller(), false, false);
}

// Stores the type before invalidate(), so the update that follows sees the new value. sentType_ is
// left alone, because it belongs to the form already sent.
void Metatrader5State::selectAccountType(const QString &type)
{
    accountType_ = type;
    type_->setValue(type);
    invalidate();
}

// Lengths are taken after trimming, as in send(), so spaces can't satisfy them: "EUR " passes with
// three letters, while a server name of " A " counts as one character and fails.
bool Metatrader5State::mayPreview() const
{
    return !busy() && !reportText_.isEmpty() && server_->text().trimmed().size() >= 2 &&
           currency_->text().trimmed().size() == 3;
}

void Metatrader5State::refreshView()
{
    // Of the controls used below, this is the last one build() creates. Once it is set, the others
    // are set too.
    if (!previewButton_) return;
    const bool idle = !busy();
    // The casts give the differently typed controls one common type, which the braced list needs.
    for (QWidget *control :
         {static_cast<QWidget *>(server_), static_cast<QWidget *>(type_), static_cast<QWidget *>(currency_),
          static_cast<QWidget *>(timeZone_), static_cast<QWidget *>(chooseFile_)})
        control->setEnabled(idle);
    import_parts::showFileName(fileLabel_, fileName());
    import_parts::replaceViews(noticeArea_, notices());
    previewButton_->setEnabled(mayPreview());
    refreshPreview(idle);
}

// Builds the preview from the service's answer alone, so it shows what the service read from the
// report and not what the form holds now. The returned widget has no parent; the caller places it.
QWidget *Metatrader5State::buildPreview(const boost::json::object &preview)
{
    auto *view = new QWidget;
    QVBoxLayout *column = import_parts::previewColumn(view);
    auto *heading = new StyledText(shownPlain(preview, "account_name"), TextRole::titleMedium, view);
    heading->setObjectName(QStringLiteral("previewHeading"));
    column->addWidget(heading);
    // Taken from the answer, not from accountType_, so the label matches the account this preview
    // describes.
    const bool live = ImportPreview(preview).isLive();
    auto *counts = new StyledText((live ? QStringLiteral("Live / real") : QStringLiteral("Paper / demo")) +
                                      QStringLiteral(" · ") + shownPlain(preview, "new_count") +
                                      QStringLiteral(" new · ") + shownPlain(preview, "duplicate_count") +
                                      QStringLiteral(" already saved"),
                                  TextRole::bodyMedium, view);
    counts->setObjectName(QStringLiteral("previewCounts"));
    column->addWidget(counts);
    auto *result = new StyledText(QStringLiteral("Report position result: ") +
                                      shownPlain(preview, "report_position_result") + QStringLiteral(" ") +
                                      shownPlain(preview, "currency"),
                                  TextRole::bodyMedium, view);
    result->setObjectName(QStringLiteral("previewResult"));
    column->addWidget(result);
    // Commission is signed, so a cost is added as a negative number: a profit of 50, commission of
    // −3, swap of −1.5 and fee of 0 give a result of 45.5.
    column->addWidget(import_parts::muted(
        QStringLiteral("Result = reported profit + signed commission + swap + fee. Times below are UTC.")));
    column->addWidget(import_parts::previewRows(preview, kRowColumns));
    for (const QString &warning : ImportPreview(preview).warnings()) {
        // Created without a parent; adding it to the column makes it a child of the view, which
        // then owns it.
        auto *notice = new Notice(warning, false);
        notice->setObjectName(QStringLiteral("previewWarning"));
        column->addWidget(notice);
    }
    import_parts::addRowErrors(column, preview);
    previewSlot().importButton = import_parts::addImportButton(
        column,
        QStringLiteral("Import ") + shownPlain(preview, "new_count") + QStringLiteral(" closed positions"),
        this);
    return view;
}

void Metatrader5State::dropFileText()
{
    reportText_.clear();
}

// Assigning a string emits no signal, so the preview button reacts to the new report only at the
// next refreshView().
void Metatrader5State::takeFileText(QString text)
{
    reportText_ = std::move(text);
}

// A refused report arrives as one exception type whatever the reason, so the size decides which
// message the user sees. Any other exception passes through unchanged.
QString Metatrader5State::decodeFile(const QByteArray &bytes) const
{
    try {
        return decodeMt5Report(bytes);
    } catch (const ReportFormatError &) {
        throw ApiFailure(bytes.size() > kTradeFileLimit ? kTooLarge : kWrongFile);
    }
}

QCoro::Task<std::optional<boost::json::object>> Metatrader5State::send(ImportStep step)
{
    // Recorded together with the form values, with no wait in between, so it always names the type
    // in this request. A later change of the control alters only accountType_.
    sentType_ = accountType_;
    // Trimmed like the checks in mayPreview(); the currency is also put in upper case, so "eur"
    // goes out as "EUR".
    Metatrader5Import file{server_->text().trimmed(), accountType_, currency_->text().trimmed().toUpper(),
                           timeZone_->text().trimmed(), jsonBodyText(reportText_)};
    co_return co_await sendImport(controller(), step, std::move(file));
}

QCoro::Task<> Metatrader5State::committed(boost::json::object answer)
{
    // Copied to a local because waits follow: the value must not depend on the member, or on this
    // object, once the coroutine has been suspended.
    const QString type = sentType_;
    setNotice(shownPlain(answer, "imported") + QStringLiteral(" closed positions imported; ") +
              shownPlain(answer, "already_imported") + QStringLiteral(" already saved. Open ") +
              (type == QLatin1String("live") ? QStringLiteral("Live") : QStringLiteral("Paper")) +
              QStringLiteral(" to review them."));
    JournalController &journal = controller();
    // The environment is switched first, so the refresh after it runs with the journal that
    // received the positions.
    co_await journal.selectEnvironment(type);
    co_await journal.refresh();
}

Metatrader5Screen::Metatrader5Screen(JournalController &controller, bool embedded, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("metatrader5Screen"));
    state_ = new Metatrader5State(controller, embedded);
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel
