/*
 * Shows a form that sends a TradingView order-history CSV to the service, first for a preview and
 * then to be saved. The selected account, the time zone and the text box are the inputs. A chosen
 * file passes through decodeFile() and takeFileText() into that box, so send() reads files and
 * pasted text from one place. A change to an input ends in invalidate(), and refreshView() derives
 * the state of the controls from the fields and busy(). After a commit, committed() reports the
 * counts and refreshes the controller.
 */
#include "connections/import_screen.h"

#include "connections/import_parts.h"
#include "connections/report_file.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/import_requests.h"
#include "core/json.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "platform/file_dialogs.h"
#include "ui/data_grid.h"
#include "ui/expansion_tile.h"
#include "ui/feature_parts.h"
#include "ui/fonts.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"

#include <boost/json/string.hpp>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace ambrel {
namespace {

// One text for the flow's file settings, decodeFile() and send(), so an oversized file and
// oversized pasted content give the same message.
const QString kTooLarge = QStringLiteral("Choose a CSV smaller than 2 MB.");
const QString kChooseFile = QStringLiteral("Choose CSV file");
constexpr int kSelectWidth = 360;

// The first string of each pair is the key looked up in a preview row, the second is the column
// title. A key must match the service's answer exactly, while a title can change freely.
const GridColumns kRowColumns = {
    {"source_event_id", "Order ID"},
    {"occurred_at", "Time (UTC)"},
    {"symbol", "Symbol"},
    {"side", "Side"},
    {"quantity", "Quantity"},
    {"price", "Price"},
    {"commission", "Commission"},
    {"status", "Status"},
};
const GridColumns kSkippedColumns = {{"row", "Row"}, {"reason", "Reason"}};

} // namespace

// The first string of each pair is sent with the import, the second is only shown. The choice
// moves every time in the file: 10:00 on a July day is 14:00 UTC in New York time, but 15:00 UTC
// at fixed UTC−5.
const std::vector<std::pair<QString, QString>> &ImportState::timeZones()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::pair<QString, QString>> zones = {
        {QStringLiteral("UTC-05:00"), QStringLiteral("Fixed UTC−5")},
        {QStringLiteral("America/New_York"), QStringLiteral("New York (daylight saving)")},
        {QStringLiteral("UTC-04:00"), QStringLiteral("Fixed UTC−4")},
        {QStringLiteral("UTC"), QStringLiteral("UTC")},
    };
    return zones;
}

ImportState::ImportState(JournalController &controller, QWidget *parent)
    : ImportFlowState(controller,
                      {kChooseFile,
                       {QStringLiteral("Order history CSV"),
                        {QStringLiteral("csv")},
                        {QStringLiteral("public.comma-separated-values-text")}},
                       kTooLarge},
                      parent)
{
    setObjectName(QStringLiteral("tradingViewImport"));
    const auto offered = accounts();
    // The accounts may not have loaded yet. The selection then stays unset, and syncAccounts()
    // fills it when the journal data changes. It has to be set before build(), which passes it to
    // the account control as its first value.
    if (!offered.empty()) selectedAccount_ = offered.front().first;
    build();
    connect(&controller.journalData(), &JournalData::changed, this, &ImportState::refreshView);
    refreshView();
}

// Keeps the controller's order, which matters because the first entry becomes the default
// selection. A paper account with another source but the provider "tradingview" is offered; a live
// TradingView account is not.
std::vector<std::pair<QString, QString>> ImportState::accounts() const
{
    std::vector<std::pair<QString, QString>> offered;
    const RecordList all = controller().journalData().accounts();
    for (const boost::json::object *record : all) {
        const boost::json::object &account = *record;
        if (textFormUnder(account, "environment") != QLatin1String("paper")) continue;
        const bool tradingView = textFormUnder(account, "source") == QLatin1String("tradingview") ||
                                 textFormUnder(account, "provider") == QLatin1String("tradingview");
        if (tradingView) offered.emplace_back(textFormUnder(account, "id"), textFormUnder(account, "name"));
    }
    return offered;
}

void ImportState::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *title = new StyledText(QStringLiteral("TradingView order history"), TextRole::titleLarge, this);
    title->setObjectName(QStringLiteral("importTitle"));
    column->addWidget(title);
    column->addWidget(new Notice(
        QStringLiteral(
            "Import the Paper Trading order-history CSV with filled orders. Preview checks for "
            "duplicates and errors before saving. Commission is preserved as reported. This export "
            "does not specify its currency."),
        false, this));
    noAccount_ = new Notice(
        QStringLiteral(
            "No TradingView paper account is available. Ask the owner to check your account setup."),
        false, this);
    noAccount_->setObjectName(QStringLiteral("noTradingViewAccount"));
    column->addWidget(noAccount_);

    // The option list starts empty here; the first refreshView() fills it through syncAccounts().
    account_ = new PdfSelect(QStringLiteral("Journal account"), selectedAccount_.value_or(QString()),
                             kSelectWidth, {}, [this](QString id) { selectAccount(id); });
    account_->setObjectName(QStringLiteral("importAccount"));
    column->addWidget(import_parts::labelled(QStringLiteral("Journal account"), account_));
    zone_ = new PdfSelect(QStringLiteral("CSV time zone"), timeZone_, kSelectWidth, timeZones(),
                          [this](QString zone) { selectTimeZone(zone); });
    zone_->setObjectName(QStringLiteral("importTimeZone"));
    column->addWidget(import_parts::labelled(QStringLiteral("CSV time zone"), zone_));

    chooseFile_ = import_parts::chooseButton(kChooseFile, QStringLiteral("chooseCsvFile"), this);
    // Tasks started detached can still be running when this widget is destroyed. They get a
    // QPointer, which turns null then, instead of a raw pointer.
    const QPointer<ImportState> self(this);
    connect(chooseFile_, &QPushButton::clicked, this,
            [self] { startDetached(import_parts::chooseOf(self)); });
    column->addWidget(chooseFile_, 0, Qt::AlignLeft);
    fileLabel_ = import_parts::fileNameLabel();
    column->addWidget(fileLabel_);

    content_ = new TextArea(this);
    content_->setObjectName(QStringLiteral("csvContent"));
    content_->setPlaceholderText(QStringLiteral("Choose a file or paste its CSV content."));
    content_->setLineWrapMode(QPlainTextEdit::NoWrap);
    const int lineHeight = content_->fontMetrics().lineSpacing();
    // Room for five lines, the document margin above and below, and 18 more pixels. With a line
    // spacing of 16 and a margin of 4 that is 80 + 8 + 18 = 106.
    content_->setFixedHeight(5 * lineHeight + 2 * static_cast<int>(content_->document()->documentMargin()) +
                             18);
    // setPlainText() emits this signal too, so text loaded from a file goes through invalidate()
    // just like typed text.
    connect(content_, &QPlainTextEdit::textChanged, this, &ImportState::invalidate);
    column->addWidget(import_parts::labelled(QStringLiteral("CSV content"), content_));

    noticeArea_ = import_parts::addNoticeArea(column);
    previewButton_ =
        import_parts::filledButton(QStringLiteral("Preview import"), QStringLiteral("previewImport"));
    connect(previewButton_, &QPushButton::clicked, this,
            [self] { startDetached(import_parts::submitOf(self, false)); });
    column->addWidget(previewButton_, 0, Qt::AlignLeft);
    addPreviewArea(column);
}

// Runs when the user picks an account. The id is stored before invalidate(), so anything that call
// updates already reads the new selection.
void ImportState::selectAccount(const QString &id)
{
    selectedAccount_ = id;
    account_->setValue(id);
    invalidate();
}

void ImportState::selectTimeZone(const QString &zone)
{
    timeZone_ = zone;
    zone_->setValue(zone);
    invalidate();
}

// The offered accounts follow the controller: a selection that is no longer offered (or none, while the
// accounts were still loading) moves to the first offered account, and a preview of the old one goes.
void ImportState::syncAccounts()
{
    const auto offered = accounts();
    SelectOptions options(offered.begin(), offered.end());
    account_->setOptions(options);
    // With no selection the search is skipped, so the lambda dereferences only a set value.
    const bool kept = selectedAccount_ &&
                      std::any_of(offered.begin(), offered.end(),
                                  [this](const auto &account) { return account.first == *selectedAccount_; });
    if (!kept) {
        const std::optional<QString> first =
            offered.empty() ? std::nullopt : std::optional<QString>(offered.front().first);
        // The two differ unless there was no selection and there still is no account. A selection
        // of A with only B on offer drops A's preview; an empty list that stays empty drops
        // nothing.
        if (first != selectedAccount_) dropPreview();
        selectedAccount_ = first;
    }
    account_->setValue(selectedAccount_.value_or(QString()));
    noAccount_->setVisible(offered.empty());
}

void ImportState::refreshView()
{
    // content_ is null until build() creates the field, and before that there is no form to
    // update.
    if (!content_) return;
    // Must come first: the preview button below depends on selectedAccount_, which this call may
    // change.
    syncAccounts();
    const bool idle = !busy();
    account_->setEnabled(idle);
    zone_->setEnabled(idle);
    chooseFile_->setEnabled(idle);
    // The text is locked during a request, so the user can't edit it away from the content that
    // was sent.
    content_->setReadOnly(!idle);
    content_->setEnabled(idle);
    import_parts::showFileName(fileLabel_, fileName());
    import_parts::replaceViews(noticeArea_, notices());
    // Content made only of spaces or line breaks counts as empty.
    previewButton_->setEnabled(idle && selectedAccount_ && !content_->toPlainText().trimmed().isEmpty());
    refreshPreview(idle);
}

// Returns a widget without a parent, so the caller has to place it. The import button is stored in
// previewSlot(), where the flow can reach it after this method returns.
QWidget *ImportState::buildPreview(const boost::json::object &preview)
{
    auto *view = new QWidget;
    QVBoxLayout *column = import_parts::previewColumn(view);
    auto *heading =
        new StyledText(shownPlain(preview, "new_count") + QStringLiteral(" new fills · ") +
                           shownPlain(preview, "duplicate_count") + QStringLiteral(" already saved"),
                       TextRole::titleMedium, view);
    heading->setObjectName(QStringLiteral("previewHeading"));
    column->addWidget(heading);
    column->addWidget(import_parts::muted(QStringLiteral("Preview timestamps below are UTC.")));
    column->addWidget(import_parts::previewRows(preview, kRowColumns));
    // The rows are held in a vector of their own, which is then moved into the grid. The section
    // is left out when nothing was skipped.
    std::vector<boost::json::object> skipped = ImportPreview(preview).skipped();
    if (!skipped.empty()) {
        auto *skippedGrid = new DataGrid(std::move(skipped), kSkippedColumns);
        skippedGrid->setObjectName(QStringLiteral("skippedRows"));
        auto *section = new ExpansionTile(QStringLiteral("Skipped rows"), skippedGrid, false, view);
        section->setObjectName(QStringLiteral("skippedSection"));
        column->addWidget(section);
    }
    import_parts::addRowErrors(column, preview);
    previewSlot().importButton = import_parts::addImportButton(
        column, QStringLiteral("Import ") + shownPlain(preview, "new_count") + QStringLiteral(" fills"),
        this);
    return view;
}

void ImportState::dropFileText()
{
    content_->clear();
}

// Replaces whatever was typed or pasted. The user can still edit the loaded text before asking for
// a preview.
void ImportState::takeFileText(QString text)
{
    content_->setPlainText(text);
}

QString ImportState::decodeFile(const QByteArray &bytes) const
{
    // The size is checked before decoding, so an oversized file gets the size message whatever its
    // encoding. A file of exactly kTradeFileLimit bytes passes.
    if (bytes.size() > kTradeFileLimit) throw ApiFailure(kTooLarge);
    const std::optional<QString> text = decodeStrictUtf8(bytes);
    if (!text) throw std::runtime_error("not UTF-8");
    return *text;
}

// Serves the preview and the commit alike; only step differs, and the fields are read anew on each
// call. Without an account it returns no answer and sends nothing.
QCoro::Task<std::optional<boost::json::object>> ImportState::send(ImportStep step)
{
    if (!selectedAccount_) co_return std::nullopt;
    std::string content = jsonBodyText(content_->toPlainText());
    // Pasted text never went through decodeFile(), so the limit is applied again here, to the
    // string that will be sent and not to the length of the QString.
    if (static_cast<qsizetype>(content.size()) > kTradeFileLimit) throw ApiFailure(kTooLarge);
    co_return co_await sendImport(controller(), step,
                                  TradingViewImport{*selectedAccount_, timeZone_, std::move(content)});
}

// With 12 imported, 3 already imported and 1 skipped, the notice reads "12 fills imported. 3
// already saved. 1 rows skipped." It is set before the wait, and nothing of this object is used
// after it.
QCoro::Task<> ImportState::committed(boost::json::object answer)
{
    setNotice(shownPlain(answer, "imported") + QStringLiteral(" fills imported. ") +
              shownPlain(answer, "already_imported") + QStringLiteral(" already saved. ") +
              shownPlain(answer, "skipped") + QStringLiteral(" rows skipped."));
    co_await controller().refresh();
}

ImportScreen::ImportScreen(JournalController &controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("importScreen"));
    state_ = new ImportState(controller);
    // The stretch below the form takes the spare height and keeps the form at the top of the
    // panel.
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel
