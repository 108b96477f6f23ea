/*
 * Shows the chart evidence saved for one trade as tiles, status lines and a list of records that
 * can be opened or exported. The panel holds the inputs and hosts one of two state widgets, which
 * reads them through it and hears of changes by fieldsChanged. In the snapshot state, load()
 * fetches the rows, loadPreviews() then fetches their pictures one after another, and
 * refreshView() redraws from the rows, the sets of fetched and failed previews, and the cache of
 * decoded images. Its coroutines can outlive the widget or the sign-in, so after a wait they check
 * for both before they touch shared state.
 */
#include "journal/trade_snapshot_panel.h"

#include "core/api.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/snapshot_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/classic_device_evidence.h"
#include "journal/journal_format.h"
#include "journal/trade_chart_dialog.h"
#include "journal/trade_charts.h"
#include "platform/file_dialogs.h"
#include "platform/plugin_registry.h"
#include "ui/busy_indicator.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/icon_view.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"
#include "ui/workspace_controls.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {
namespace {

// Empties `layout` of its tiles, to be retired once their replacements are in place.
void takeTiles(QLayout *layout, QList<QWidget *> &tiles)
{
    // takeAt() hands over the layout item, and deleting that item leaves its widget alive and
    // still a child of its parent. The caller must therefore retire whatever lands in `tiles`.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) tiles.append(widget);
        delete item;
    }
}

// Appended as plain text after a time; it converts nothing, so it has to agree with the zone
// tradeDate() formats in.
const QString kZone = QStringLiteral(" UTC−05:00");
const QString kCouldNotOpen = QStringLiteral("This chart could not be opened.");
// The body height is the same for a spinner, a picture or a message, so the page does not jump
// when a preview arrives.
constexpr int kTileBodyHeight = 225;
// The chart row must be wider than this for tiles side by side: at 500 pixels they stack, at 501
// they stand in a row.
constexpr int kSideBySideWidth = 500;
constexpr int kOlderStep = 4;
// Compare can yield four candidates (entry, exit and two attached), so the fourth gets no status
// line.
constexpr std::size_t kStatusLines = 3;
// Used by both previewRows() and fillCharts(). The two must agree on this limit and on the row
// filter, or a tile could wait on a spinner for a picture that no pass requests.
constexpr std::size_t kEarlierTiles = 2;

// The order is that of the phase pills: a pill's index picks the phase here, and refreshView()
// turns the phase back into an index.
const QStringList kPhases{QStringLiteral("entry"), QStringLiteral("exit"), QStringLiteral("compare")};

// captured_at is preferred wherever a time is shown.
QString rowTime(const boost::json::object &row)
{
    const boost::json::value *value = recordValue(row, "captured_at");
    if (!value) value = recordValue(row, "created_at");
    return tradeDate(orNull(value));
}

// Reads document.capture.kind. A gap at any level gives an empty string, so callers can compare
// the result without checking for presence.
QString captureKind(const boost::json::object &row)
{
    const boost::json::object *document = recordObject(row, "document");
    const boost::json::object *capture = document ? recordObject(*document, "capture") : nullptr;
    return capture ? recordText(*capture, "kind").value_or(QString()) : QString();
}

QString chartTitle(const boost::json::object &row)
{
    // Rows drawn from broker candles share this source_kind with real MT5 screenshots, and the
    // capture kind alone tells them apart. Labelling both as exact would misstate what the picture
    // is.
    if (textIs(row, "source_kind", u"mt5_auto_chart")) {
        return captureKind(row) == u"broker_candle_chart" ? QStringLiteral("Broker candle chart · M5")
                                                          : QStringLiteral("Exact MT5 chart");
    }
    if (textIs(row, "source_kind", u"mt4_auto_chart")) return QStringLiteral("Exact MT4 chart");
    return QStringLiteral("Attached chart / screenshot");
}

// The picture bytes of an image answer; empty when it holds none or no valid base64.
QByteArray pictureBytes(const JsonDocument &answer)
{
    if (!answer || !answer->is_object()) return {};
    const std::optional<QString> text = recordText(answer->get_object(), "image_base64");
    if (!text) return {};
    // Without the abort flag Qt skips invalid characters and returns damaged bytes. Text outside
    // Latin-1 becomes "?", which is not a base64 character either, so it fails here as well.
    const auto decoded =
        QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

StyledText *smallText(const QString &text, PaletteRole role, QWidget *parent)
{
    auto *label = new StyledText(text, TextRole::bodySmall, parent);
    setTone(label, role);
    return label;
}

// A rectangle that answers a press of the left button; disabled, it ignores it.
class Tappable : public QWidget {
public:
    Tappable(std::function<void()> onTap, QWidget *parent) : QWidget(parent), onTap_(std::move(onTap))
    {
        // An empty onTap is allowed: the widget then keeps the ordinary cursor and does nothing on
        // a press.
        if (onTap_) setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tap counts on release and only inside the widget, so dragging off before letting go
    // cancels it. With the widget as context of the queued call, the tap is dropped if the widget
    // is deleted first.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // After the event returns: the tap's rebuild may delete this widget.
        if (event->button() == Qt::LeftButton && isEnabled() && onTap_ && rect().contains(event->pos()))
            QMetaObject::invokeMethod(this, onTap_, Qt::QueuedConnection);
    }

private:
    std::function<void()> onTap_;
};

// A picture fitted whole into the space it is given.
class FittedPicture : public QWidget {
public:
    FittedPicture(QImage image, QWidget *parent) : QWidget(parent), image_(std::move(image))
    {
        setObjectName(QStringLiteral("chartPicture"));
        // Mouse events pass to the widget beneath, the tile body that opens the chart.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scales up as well as down, keeping the proportions and centring the rest. An 800x400
        // picture in a 300x200 widget becomes 300x150, with (200 - 150) / 2 = 25 pixels free above
        // and below.
        const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, image_);
    }

private:
    // QImage shares its pixels between copies, so a tile and the cache entry it came from do not
    // hold the picture twice.
    QImage image_;
};

// The tile's frame: a 1-pixel line border with corner radius 7.
class TileFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppPalette::of(this).line(), 1));
        // A 1-pixel pen is centred on its path. The half-pixel inset puts the line on whole pixels
        // inside the widget, where it would otherwise be blurred and cut at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
};

} // namespace

QString exportFileName(const boost::json::object &trade, const boost::json::object &row)
{
    // Anything but ASCII letters, digits, "_" and "-" is replaced, since a symbol may hold
    // characters such as "/" that a file name cannot. Symbol "EUR/USD.r" with id "42" gives
    // "Ambrel-EUR_USD_r-42.json". The id goes in unchanged.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString symbol = recordText(trade, "symbol").value_or(QString());
    symbol.replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("Ambrel-") + symbol + u'-' + textUnder(row, "id") + QStringLiteral(".json");
}

// ---- TradeSnapshotPanel

TradeSnapshotPanel::TradeSnapshotPanel(const JournalData &data, const ControllerSession &session,
                                       SignedInRequests &requests, const JournalApi &api,
                                       boost::json::object trade, bool chartsOnly,
                                       std::optional<QString> endpoint, DeviceNotes *notes, bool positionMode,
                                       TradeSnapshotTiming timing, QWidget *parent)
    : QWidget(parent), data_(data), session_(session), requests_(requests), api_(api),
      trade_(std::move(trade)), chartsOnly_(chartsOnly), endpoint_(std::move(endpoint)), notes_(notes),
      positionMode_(positionMode), timing_(timing)
{
    setObjectName(QStringLiteral("tradeSnapshotPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // TradeSnapshotState reads the session, notes and timing through the panel in its own
    // constructor and starts loading there, so the panel's fields must be set before this point.
    if (chartsOnly_) {
        snapshot_ = new TradeSnapshotState(*this);
        layout->addWidget(snapshot_);
    } else {
        classic_ = new ClassicDeviceEvidenceState(*this);
        layout->addWidget(classic_);
    }
}

// Converts the record to a JSON object and hands over to the main constructor, so both forms share
// one setup.
TradeSnapshotPanel::TradeSnapshotPanel(const JournalData &data, const ControllerSession &session,
                                       SignedInRequests &requests, const JournalApi &api,
                                       const RecordObject &trade, bool chartsOnly,
                                       std::optional<QString> endpoint, DeviceNotes *notes, bool positionMode,
                                       TradeSnapshotTiming timing, QWidget *parent)
    : TradeSnapshotPanel(data, session, requests, api, toJsonObject(trade), chartsOnly, std::move(endpoint),
                         notes, positionMode, timing, parent)
{
}

void TradeSnapshotPanel::setTrade(boost::json::object trade)
{
    // Emits on each call, without the comparison setNotes() makes. The snapshot state answers with
    // a redraw; service rows are fetched again at its next load().
    trade_ = std::move(trade);
    Q_EMIT fieldsChanged();
}

void TradeSnapshotPanel::setNotes(DeviceNotes *notes)
{
    // The same store needs no new links, because changes to its contents arrive through its own
    // changed signal.
    if (notes_ == notes) return;
    notes_ = notes;
    Q_EMIT fieldsChanged();
}

// ---- TradeSnapshotState

TradeSnapshotState::TradeSnapshotState(TradeSnapshotPanel &panel) : FeatureState(&panel), panel_(panel)
{
    setObjectName(QStringLiteral("tradeSnapshotState"));
    // Kept from construction on, so isOwner() can tell when another user has signed in and answers
    // meant for the first one must be dropped.
    owner_ = panel_.session().userId();
    buildViews();

    connect(&panel_.session(), &ControllerSession::changed, this, &TradeSnapshotState::refreshView);
    connect(&panel_.journalData(), &JournalData::changed, this, &TradeSnapshotState::refreshView);
    // Follows the store the panel names now, whichever it is.
    connect(&panel_, &TradeSnapshotPanel::fieldsChanged, this, [this] {
        // The list is emptied as the old links are cut. Without this a replaced store would go on
        // triggering redraws, and links would pile up with each change of fields. A null store
        // leaves the list empty.
        for (const QMetaObject::Connection &old : std::exchange(noteLinks_, {}))
            disconnect(old);
        if (DeviceNotes *notes = panel_.notes())
            noteLinks_.append(connect(notes, &DeviceNotes::changed, this, &TradeSnapshotState::refreshView));
        refreshView();
    });
    // fieldsChanged has not fired yet at this point, so the store given at construction is linked
    // here.
    if (DeviceNotes *notes = panel_.notes())
        noteLinks_.append(connect(notes, &DeviceNotes::changed, this, &TradeSnapshotState::refreshView));

    reloadTimer_.setInterval(panel_.timing().reload);
    connect(&reloadTimer_, &QTimer::timeout, this, &TradeSnapshotState::onReloadTimer);
    reloadTimer_.start();
    // Draws before the first answer, so charts kept on the device appear without waiting for the
    // service.
    refreshView();
    startDetached(load());
}

QString TradeSnapshotState::phase() const
{
    // A choice made by the user wins. Until there is one, the default is worked out on each call
    // and not stored, so it follows positionMode().
    if (phase_) return *phase_;
    return panel_.positionMode() ? QStringLiteral("entry") : QStringLiteral("compare");
}

bool TradeSnapshotState::isOwner() const
{
    const std::optional<QString> user = panel_.session().userId();
    // False when either side is missing: a state built while signed out does not become an owner
    // by a later sign-in.
    return user && owner_ && *user == *owner_;
}

std::optional<QString> TradeSnapshotState::evidencePath() const
{
    // An endpoint given to the panel takes precedence over the path built from the trade's id.
    // With neither, loadSteps() ends without a request.
    if (panel_.endpoint()) return panel_.endpoint();
    const std::optional<QString> id = recordText(panel_.trade(), "id");
    if (!id) return std::nullopt;
    return tradeSnapshotsPath(*id);
}

std::vector<boost::json::object> TradeSnapshotState::charts() const
{
    // Device rows come first, and the order matters: phaseRow() takes the first match, so a device
    // chart with a picture wins over a service chart of the same phase.
    std::vector<boost::json::object> all = deviceChartRows(panel_.notes(), panel_.trade());
    all.insert(all.end(), rows_.begin(), rows_.end());
    return all;
}

std::optional<boost::json::object>
TradeSnapshotState::phaseRow(const std::vector<boost::json::object> &charts, const QString &phase) const
{
    // A row with a picture beats an earlier one without. For entry (no picture), exit, entry
    // (picture), asking for "entry" returns the third row; without that third row it returns the
    // first.
    const boost::json::object *first = nullptr;
    for (const boost::json::object &row : charts) {
        if (chartPhase(row) != phase) continue;
        if (snapshotHasImage(row)) return row;
        if (!first) first = &row;
    }
    if (first) return *first;
    return std::nullopt;
}

std::vector<boost::json::object> TradeSnapshotState::candidates() const
{
    return candidatesOf(charts());
}

std::vector<boost::json::object>
TradeSnapshotState::candidatesOf(const std::vector<boost::json::object> &all) const
{
    std::vector<boost::json::object> chosen;
    const QString current = phase();
    // Compare takes one entry, one exit and then up to two attached charts, so at most four rows.
    // A phase without a row is left out and not padded.
    if (current == u"compare") {
        for (const QString &which : {QStringLiteral("entry"), QStringLiteral("exit")}) {
            if (std::optional<boost::json::object> row = phaseRow(all, which))
                chosen.push_back(std::move(*row));
        }
        std::size_t attached = 0;
        for (const boost::json::object &row : all) {
            if (attached == 2) break;
            if (chartPhase(row) != u"attached") continue;
            chosen.push_back(row);
            ++attached;
        }
        return chosen;
    }
    // A single phase takes its rows in charts() order up to visible_, the same limit the details
    // list uses, so showing older rows widens both.
    for (const boost::json::object &row : all) {
        if (static_cast<int>(chosen.size()) == visible_) break;
        if (chartPhase(row) == current) chosen.push_back(row);
    }
    return chosen;
}

bool TradeSnapshotState::usesMt4() const
{
    // Either sign is enough: the platform of the trade's source, or a loaded service row captured
    // by MT4.
    if (tradeSource(panel_.journalData(), panel_.trade()).platformName == u"MetaTrader 4") return true;
    return std::any_of(rows_.begin(), rows_.end(), [](const boost::json::object &row) {
        return textIs(row, "source_kind", u"mt4_auto_chart");
    });
}

bool TradeSnapshotState::usesMt5() const
{
    const boost::json::object &trade = panel_.trade();
    // Also true whenever usesMt4() is, so code that must tell the two platforms apart has to test
    // usesMt4() first, as refreshView() does.
    if (usesMt4() || isFromMt5Deals(trade)) return true;
    if (tradeSource(panel_.journalData(), trade).platformName == u"MetaTrader 5") return true;
    if (std::any_of(rows_.begin(), rows_.end(), [](const boost::json::object &row) {
            return textIs(row, "source_kind", u"mt5_auto_chart");
        }))
        return true;
    // The last resort is the trade's account: its record must be in the journal and name the
    // metatrader5 provider.
    const std::optional<QString> accountId = recordText(trade, "account_id");
    if (!accountId) return false;
    const RecordList accounts = panel_.journalData().accounts();
    for (const boost::json::object *account : accounts.items) {
        if (textIs(*account, "id", *accountId) && textIs(*account, "provider", u"metatrader5")) return true;
    }
    return false;
}

void TradeSnapshotPanel::retryFailedLoad()
{
    // The classic view can hold charts of its own, and the retry is passed on to them when they
    // exist.
    if (classic_ && classic_->charts()) return classic_->charts()->retryFailedLoad();
    // Acts only on a load that has left an error, and not while an operation runs, so repeated
    // calls do not start loads side by side.
    if (snapshot_ && snapshot_->error() && !snapshot_->busy()) startDetached(snapshot_->load());
}

QCoro::Task<> TradeSnapshotState::load()
{
    const auto steps = [this] { return loadSteps(); };
    co_await run(steps);
}

QCoro::Task<> TradeSnapshotState::loadSteps()
{
    const std::optional<QString> path = evidencePath();
    if (!path) co_return;
    // The widget may be deleted while the request is out. The pointer turns null then, and `this`
    // must not be used before it has been checked.
    QPointer<TradeSnapshotState> self(this);
    const JsonDocument answer = co_await snapshotListing(panel_.requests(), *path);
    if (!self || !isOwner()) co_return;
    // Replaces the whole list; a missing answer empties it and does not keep the earlier rows.
    rows_ = answer ? records(*answer) : std::vector<boost::json::object>();
    // Started outside run(), so the rows can be shown before the pictures come, and a picture that
    // fails is dealt with in previewPass() and not as a failed load.
    startDetached(loadPreviews());
}

// The candidates, then the first two attached service rows, then the rows of the
// "Earlier saved chart" tiles (which skip attachments without a picture, so they
// may lie further down), one per id.
std::vector<boost::json::object> TradeSnapshotState::previewRows() const
{
    const std::vector<boost::json::object> all = charts();
    std::vector<boost::json::object> wanted = candidatesOf(all);
    std::size_t attached = 0;
    // Counts service rows alone, so device charts, which need no download, do not use up the two
    // places.
    for (const boost::json::object &row : rows_) {
        if (attached == 2) break;
        if (chartPhase(row) != u"attached") continue;
        wanted.push_back(row);
        ++attached;
    }
    std::size_t earlier = 0;
    // The limit and the conditions repeat those of the earlier tiles in fillCharts(); change them
    // together.
    for (const boost::json::object &row : all) {
        if (earlier == kEarlierTiles) break;
        if (!snapshotHasImage(row) || chartPhase(row) != u"attached") continue;
        wanted.push_back(row);
        ++earlier;
    }
    // One attached row can be a candidate, one of the first two service rows and an earlier tile
    // at once. It is kept at its first place, so the candidates stay at the front of the
    // downloads.
    QSet<QString> seen;
    std::vector<boost::json::object> unique;
    for (boost::json::object &row : wanted) {
        const QString id = textUnder(row, "id");
        if (seen.contains(id)) continue;
        seen.insert(id);
        unique.push_back(std::move(row));
    }
    return unique;
}

// Passes run one after the other, so no picture is ever downloaded twice at once;
// a pass asked for while one runs follows it.
QCoro::Task<> TradeSnapshotState::loadPreviews()
{
    // However many requests arrive during a pass, they fold into one more pass. That is enough, as
    // each pass works out its rows afresh when it starts.
    if (passRunning_) {
        passAgain_ = true;
        co_return;
    }
    passRunning_ = true;
    QPointer<TradeSnapshotState> self(this);
    bool goOn = true;
    do {
        passAgain_ = false;
        goOn = co_await previewPass();
        // When the state is gone its flags are gone too, so nothing may be reset here.
        if (!self) co_return;
    } while (goOn && passAgain_);
    // Reached also when the user is no longer the owner; a pass asked for meanwhile is then
    // dropped.
    passRunning_ = false;
    passAgain_ = false;
}

QCoro::Task<QByteArray> TradeSnapshotState::downloadPicture(QString id)
{
    // The id is taken by value because the coroutine outlives the call that starts it. An unusable
    // answer comes back as empty bytes, which both callers treat as a failure.
    const JsonDocument answer = co_await snapshotImage(panel_.requests(), std::move(id));
    co_return pictureBytes(answer);
}

QCoro::Task<bool> TradeSnapshotState::previewPass()
{
    QPointer<TradeSnapshotState> self(this);
    // Walks a list of copies made at the start of the pass, so a reload may replace rows_ during a
    // download without upsetting the loop.
    for (const boost::json::object &row : previewRows()) {
        // Device charts are left out because pictureOf() reads them straight from disk.
        if (!snapshotHasImage(row) || snapshotDeviceFile(row)) continue;
        const QString id = textUnder(row, "id");
        // Fetched pictures are skipped, but failed ones are not, so each later pass, such as the
        // one after a reload, tries them again.
        if (previews_.contains(id)) continue;
        if (!isOwner()) co_return false;
        QByteArray bytes;
        // A failed download is logged and turned into empty bytes, so it marks this one picture as
        // failed and the pass goes on to the next.
        try {
            bytes = co_await downloadPicture(id);
        } catch (...) {
            qCDebug(logApi) << "chart preview failed:" << failureSummary(std::current_exception());
            bytes.clear();
        }
        if (!self || !isOwner()) co_return false;
        if (bytes.isEmpty() || bytes.size() > kMaxPreviewBytes) {
            failedPreviews_.insert(id);
        } else {
            // A large picture takes a while to decode: on a worker, kept for every tile that shows it.
            auto decoding = onWorker([data = bytes] { return QImage::fromData(data); });
            const QImage image = co_await decoding;
            if (!self || !isOwner()) co_return false;
            // The id joins previews_ even when decoding fails. The picture is then not downloaded
            // again, and with no cache entry its tile says that the image could not be displayed.
            if (!image.isNull()) decoded_.insert(QStringLiteral("preview:") + id, image);
            previews_.insert(id);
            failedPreviews_.remove(id);
        }
        // Redraws after each picture, so the tiles fill one by one and do not wait for the
        // slowest.
        refreshView();
    }
    co_return true;
}

QCoro::Task<> TradeSnapshotState::viewImage(boost::json::object row)
{
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<>()> action = [this, row]() -> QCoro::Task<> {
        QPointer<TradeSnapshotState> self(this);
        QByteArray bytes;
        // A device chart is read from its file; a service chart is downloaded again, since the
        // cache keeps decoded images and the dialog wants the bytes.
        if (const std::optional<QString> path = snapshotDeviceFile(row)) {
            QFile file(*path);
            if (!file.open(QIODevice::ReadOnly)) throw ApiFailure(kGenericFailure);
            bytes = file.readAll();
        } else {
            bytes = co_await downloadPicture(textUnder(row, "id"));
        }
        if (!self || !isOwner()) co_return;
        // This limit is separate from the one for previews, so a chart whose preview was turned
        // down for its size is judged anew here.
        if (bytes.isEmpty() || bytes.size() > kMaxViewBytes) throw ApiFailure(kCouldNotOpen);
        co_await showTradeChart(this, chartTitle(row), bytes);
    };
    co_await run(std::move(action));
}

QCoro::Task<> TradeSnapshotState::exportRecord(boost::json::object row)
{
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<>()> action = [this, row]() -> QCoro::Task<> {
        QPointer<TradeSnapshotState> self(this);
        SaveFileRequest request;
        request.title = QStringLiteral("Export saved record");
        request.suggestedName = exportFileName(panel_.trade(), row);
        request.types = {
            {QStringLiteral("Trade record"), {QStringLiteral("json")}, {QStringLiteral("public.json")}}};
        const std::optional<QString> path =
            co_await PluginRegistry::shared().get<FileDialogs>().saveLocation(std::move(request));
        // No path means that the user cancelled the dialog, which ends the export without a notice
        // or an error.
        if (!path || !self || !panel_.session().isSignedIn()) co_return;
        // Rebuilt rather than erased from: erase moves the last key into the gap.
        boost::json::object copy;
        for (const auto &member : row) {
            if (member.key() != "device_file") copy.emplace(member.key(), member.value());
        }
        const std::string text = toIndentedJsonText(copy);
        // QSaveFile writes to a temporary file and puts it in place at commit(). The chain stops
        // at the first failure, so a short write is not committed and a file already at the path
        // stays as it was.
        QSaveFile file(*path);
        const bool written =
            file.open(QIODevice::WriteOnly) &&
            file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
            file.commit();
        if (!written) throw ApiFailure(kGenericFailure);
        setNotice(QStringLiteral("Snapshot exported."));
    };
    co_await run(std::move(action));
}

void TradeSnapshotState::choosePhase(const QString &phase)
{
    // Stops unknown phases, including the empty string that kPhases.value() returns for an index
    // out of range.
    if (!kPhases.contains(phase)) return;
    phase_ = phase;
    refreshView();
    // The new phase may need pictures no earlier pass asked for. If a pass is running, this one
    // follows it.
    startDetached(loadPreviews());
}

void TradeSnapshotState::showOlder()
{
    // Starts no preview pass, because the rows this reveals show an icon and not the picture.
    visible_ += kOlderStep;
    refreshView();
}

void TradeSnapshotState::onReloadTimer()
{
    // A tick that meets a running operation is skipped and not queued; the timer repeats, so the
    // next one tries again.
    if (!isOwner() || busy()) return;
    startDetached(load());
}

// ---- views

void TradeSnapshotState::buildViews()
{
    // No scroll of its own: every place that shows the panel scrolls it with its page, so the
    // panel always has its full height.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *title = new StyledText(QStringLiteral("Trade evidence"), TextRole::titleMedium, content);
    header->addWidget(title, 1);
    // The 0 is a placeholder: refreshView() selects the pill that belongs to phase().
    pills_ = new PdfPills(
        {QStringLiteral("Entry"), QStringLiteral("Exit"), QStringLiteral("Compare")}, 0,
        [this](int index) { choosePhase(kPhases.value(index)); }, content);
    pills_->setObjectName(QStringLiteral("evidencePhases"));
    header->addWidget(pills_);
    column->addLayout(header);
    column->addWidget(new Divider(Qt::Horizontal, 1, content));

    loadBar_ = new QProgressBar(content);
    loadBar_->setObjectName(QStringLiteral("evidenceLoading"));
    // A range from 0 to 0 makes the bar run without showing a percentage, as the length of the
    // load is not known.
    loadBar_->setRange(0, 0);
    loadBar_->setTextVisible(false);
    loadBar_->setFixedHeight(2);
    column->addWidget(loadBar_);

    mainCharts_ = new QWidget(content);
    mainCharts_->setObjectName(QStringLiteral("evidenceMainCharts"));
    // A plain QBoxLayout, because fitChartLayout() switches its direction while it is in use.
    mainLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, mainCharts_);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setSpacing(10);
    // The width of this widget decides how the tiles stand, so its own resizes are watched through
    // eventFilter().
    mainCharts_->installEventFilter(this);
    column->addWidget(mainCharts_);

    earlier_ = new QVBoxLayout;
    earlier_->setSpacing(10);
    column->addLayout(earlier_);

    sourceLine_ = smallText(QString(), PaletteRole::muted, content);
    sourceLine_->setObjectName(QStringLiteral("evidenceSource"));
    column->addWidget(sourceLine_);
    hint_ = smallText(QString(), PaletteRole::muted, content);
    hint_->setObjectName(QStringLiteral("evidenceHint"));
    column->addWidget(hint_);

    status_ = new QVBoxLayout;
    status_->setSpacing(6);
    column->addLayout(status_);
    notices_ = new QVBoxLayout;
    column->addLayout(notices_);
    column->addWidget(new Divider(Qt::Horizontal, 1, content));

    auto *detailsBody = new QWidget;
    auto *detailsColumn = new QVBoxLayout(detailsBody);
    detailsColumn->setContentsMargins(0, 0, 0, 0);
    detailRows_ = new QVBoxLayout;
    detailRows_->setSpacing(2);
    detailsColumn->addLayout(detailRows_);
    older_ = new QPushButton(QStringLiteral("Show older snapshots"), detailsBody);
    setButtonVariant(older_, ButtonVariant::text);
    connect(older_, &QPushButton::clicked, this, &TradeSnapshotState::showOlder);
    detailsColumn->addWidget(older_, 0, Qt::AlignLeft);
    details_ = new ExpansionTile(QStringLiteral("Original broker details"), detailsBody, false, content);
    column->addWidget(details_);
    column->addStretch();

    outer->addWidget(new Glass(content));
}

bool TradeSnapshotState::eventFilter(QObject *watched, QEvent *event)
{
    // Only looks on: the event goes to the base class afterwards, and the resize still takes
    // effect.
    if (watched == mainCharts_ && event->type() == QEvent::Resize) fitChartLayout();
    return FeatureState::eventFilter(watched, event);
}

void TradeSnapshotState::fitChartLayout()
{
    const auto direction =
        mainCharts_->width() > kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // This runs during resizes, so the layout is left alone unless the direction really changes.
    if (mainLayout_->direction() != direction) mainLayout_->setDirection(direction);
}

void TradeSnapshotState::refreshView()
{
    if (!pills_) return; // still building
    // Gathered once and handed to the fill methods, so the tiles, status lines and details of one
    // redraw agree on the same rows.
    const std::vector<boost::json::object> all = charts();
    pills_->setSelected(static_cast<int>(kPhases.indexOf(phase())));
    // Only a load with no rows yet shows the bar; the timed reloads of a filled panel do not make
    // it flicker.
    loadBar_->setVisible(busy() && rows_.empty());
    fillCharts(all);

    const bool mt4 = usesMt4();
    const bool mt5 = usesMt5();
    // MT4 is tested first because usesMt5() is true for MT4 trades as well.
    sourceLine_->setText(
        mt4   ? QStringLiteral("Exact MT4 screenshots / source details preserved")
        : mt5 ? QStringLiteral(
                    "Exact MT5 screenshots or labelled broker candle charts / source details preserved")
              : QStringLiteral("Saved chart evidence / broker record preserved separately"));
    // Held back while an operation runs, so the panel does not say that no chart exists before the
    // answer is in.
    hint_->setVisible(!busy() && all.empty());
    hint_->setText(
        mt4 ? QStringLiteral(
                  "Keep AmbrelMT4 running and a chart open for this symbol to capture new entries and "
                  "exits.")
        : mt5 ? QStringLiteral(
                    "No chart is saved yet. Keep the capture add-on running. Open a matching MT5 chart for "
                    "exact screenshots; new executions without an open chart use broker candles when "
                    "available.")
              : QStringLiteral("No automatic chart is available for this trade."));

    fillStatus(all);
    retireLayoutItems(notices_);
    for (QWidget *notice : notices())
        notices_->addWidget(notice);
    fillDetails(all);
}

// The tiles go in place: taken out of the panel, each would be styled again, and the panel fills
// them anew on every preview that arrives.
void TradeSnapshotState::fillCharts(const std::vector<boost::json::object> &all)
{
    // Gathers the old tiles of both the main and the earlier area, to be retired together at the
    // end.
    QList<QWidget *> old;
    takeTiles(mainLayout_, old);
    const QString current = phase();
    if (current == u"compare") {
        // Equal stretch gives both tiles the same share of the row. A phase without a row still
        // gets a tile, which says that no chart is saved.
        mainLayout_->addWidget(chartTile(QStringLiteral("Entry"), phaseRow(all, QStringLiteral("entry"))), 1);
        mainLayout_->addWidget(chartTile(QStringLiteral("Exit"), phaseRow(all, QStringLiteral("exit"))), 1);
    } else {
        const QString caption = current == u"entry" ? QStringLiteral("Entry") : QStringLiteral("Exit");
        mainLayout_->addWidget(chartTile(caption, phaseRow(all, current)), 1);
    }
    fitChartLayout();

    takeTiles(earlier_, old);
    std::size_t shown = 0;
    for (const boost::json::object &row : all) {
        if (shown == kEarlierTiles) break;
        if (!snapshotHasImage(row) || chartPhase(row) != u"attached") continue;
        earlier_->addWidget(chartTile(QStringLiteral("Earlier saved chart"), row));
        ++shown;
    }
    // After the new tiles, so lookups meet those first.
    for (QWidget *tile : old)
        retireInPlace(tile);
}

QImage TradeSnapshotState::pictureOf(const boost::json::object &row, bool &failed)
{
    failed = false;
    const std::optional<QString> file = snapshotDeviceFile(row);
    // The prefixes keep file paths and service ids apart in one cache. "preview:" plus the id must
    // match the key previewPass() stores under.
    const QString key =
        file ? QStringLiteral("file:") + *file : QStringLiteral("preview:") + textUnder(row, "id");
    // Tiles are rebuilt on each redraw; without this cache the pictures would be decoded again
    // each time.
    if (const auto found = decoded_.constFind(key); found != decoded_.constEnd()) return *found;
    QImage image;
    // A service preview was decoded on a worker when it came (previewPass), unless it could not be.
    if (file) {
        // Read and decoded right here, the first time the file is shown. A file that fails is not
        // cached, so the next redraw tries it again.
        QFile source(*file);
        if (source.open(QIODevice::ReadOnly)) image = QImage::fromData(source.readAll());
    }
    if (image.isNull()) {
        failed = true;
        return image;
    }
    decoded_.insert(key, image);
    return image;
}

QWidget *TradeSnapshotState::chartTile(const QString &caption, const std::optional<boost::json::object> &row)
{
    auto *tile = new TileFrame;
    tile->setObjectName(QStringLiteral("chartTile"));
    auto *layout = new QVBoxLayout(tile);
    // One pixel on each side keeps the children off the border that TileFrame paints.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    QString heading = caption;
    if (row) heading += QStringLiteral(" / ") + rowTime(*row) + kZone;
    auto *header = new StyledText(heading, TextRole::bodyMedium, tile);
    header->setObjectName(QStringLiteral("chartTileHeader"));
    header->setFont(appFont(header->font().pixelSize(), 600));
    header->setMaxLines(1);
    header->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(header);
    layout->addWidget(new Divider(Qt::Horizontal, 1, tile));

    const bool picture = row && snapshotHasImage(*row);
    std::function<void()> onTap;
    // The tap holds its own copy of the row, because a reload can replace the list it came from
    // before the user presses.
    if (picture) onTap = [this, copy = *row] { startDetached(viewImage(copy)); };
    auto *body = new Tappable(onTap, tile);
    body->setObjectName(QStringLiteral("chartTileBody"));
    body->setFixedHeight(kTileBodyHeight);
    // While an operation runs, picture tiles take no press, so a second one cannot be started from
    // them. Tiles without a picture have nothing to start and stay enabled.
    body->setEnabled(!picture || !busy());
    auto *inside = new QVBoxLayout(body);
    inside->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(body);

    const auto message = [body, inside](const QString &text) {
        auto *label = smallText(text, PaletteRole::muted, body);
        label->setObjectName(QStringLiteral("chartTileText"));
        label->setAlignment(Qt::AlignCenter);
        inside->addWidget(label);
    };
    if (picture) {
        const QString id = textUnder(*row, "id");
        const bool device = snapshotDeviceFile(*row).has_value();
        bool failed = false;
        // A device picture can be tried at once; a service picture has to wait until previewPass()
        // has recorded its id.
        if (device || previews_.contains(id)) {
            const QImage image = pictureOf(*row, failed);
            if (failed) {
                inside->addStretch();
                message(device ? QStringLiteral("This device chart could not be opened.")
                               : QStringLiteral("Image could not be displayed."));
                inside->addStretch();
            } else {
                inside->addWidget(new FittedPicture(image, body));
            }
        } else if (failedPreviews_.contains(id)) {
            inside->addStretch();
            // The press goes to viewImage(), which downloads the picture anew and opens it. The
            // preview in the tile is tried again by the next pass.
            message(QStringLiteral("Preview unavailable / click to retry"));
            inside->addStretch();
        } else {
            // Neither fetched nor failed, so a pass still has to reach this picture; the redraw
            // after it replaces the spinner.
            auto *spinner = new BusyIndicator(body);
            spinner->setObjectName(QStringLiteral("chartTileSpinner"));
            spinner->setFixedSize(24, 24);
            inside->addWidget(spinner, 0, Qt::AlignCenter);
        }
        return tile;
    }
    inside->addStretch();
    auto *icon = new IconView(QStringLiteral("hide_image"), 28, PaletteRole::muted, body);
    inside->addWidget(icon, 0, Qt::AlignCenter);
    // A row without a picture shows its own label, such as the state of the capture. With no row
    // at all the text comes from the caption: "Entry" gives "No saved Entry chart".
    message(row ? snapshotLabel(*row) : QStringLiteral("No saved ") + caption + QStringLiteral(" chart"));
    message(row ? QStringLiteral("The broker record is retained.")
                : QStringLiteral("Ambrel shows charts saved automatically by your broker connection."));
    inside->addStretch();
    return tile;
}

void TradeSnapshotState::fillStatus(const std::vector<boost::json::object> &all)
{
    retireLayoutItems(status_);
    const std::vector<boost::json::object> chosen = candidatesOf(all);
    for (std::size_t index = 0; index < std::min(kStatusLines, chosen.size()); ++index) {
        const boost::json::object &row = chosen[index];
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("evidenceStatus"));
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        const bool failedCapture = textIs(row, "status", u"no_chart") || textIs(row, "status", u"failed");
        // The picture decides first: a row that has one gets the check mark whatever its status
        // says. Then come the failed captures, and the rest are plain records.
        auto *icon = snapshotHasImage(row)
                         ? new IconView(QStringLiteral("check_circle"), 16, PaletteRole::positive, line)
                     : failedCapture
                         ? new IconView(QStringLiteral("info"), 16, PaletteRole::muted, line)
                         : new IconView(QStringLiteral("receipt_long"), 16, PaletteRole::muted, line);
        icon->setObjectName(QStringLiteral("evidenceStatusIcon"));
        layout->addWidget(icon, 0, Qt::AlignTop);
        auto *text = smallText(rowTime(row) + QStringLiteral(" / ") + snapshotLabel(row),
                               PaletteRole::secondaryInk, line);
        text->setMaxLines(2);
        layout->addWidget(text, 1);
        status_->addWidget(line);
    }
}

QWidget *TradeSnapshotState::detailRow(const boost::json::object &row)
{
    const boost::json::object *document = recordObject(row, "document");
    std::function<void()> onTap;
    // Only a row with a document object can be pressed, and it opens that document; otherwise the
    // empty function makes the line inert.
    if (document) onTap = [this, copy = *document] { startDetached(showRecord(this, copy)); };
    auto *line = new Tappable(onTap, nullptr);
    line->setObjectName(QStringLiteral("evidenceDetail"));
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(
        new IconView(snapshotHasImage(row) ? QStringLiteral("image") : QStringLiteral("receipt_long"), 18,
                     PaletteRole::secondaryInk, line));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(new StyledText(snapshotLabel(row), TextRole::bodyMedium, line));
    texts->addWidget(smallText(rowTime(row) + kZone, PaletteRole::muted, line));
    layout->addLayout(texts, 1);
    if (snapshotHasImage(row)) {
        auto *view = new QPushButton(QStringLiteral("View attached image"), line);
        setButtonVariant(view, ButtonVariant::text);
        view->setEnabled(!busy());
        // Queued, so the action starts after the click has been handled. It can cause a redraw
        // that removes this very button. The export button below does the same.
        connect(
            view, &QPushButton::clicked, this, [this, copy = row] { startDetached(viewImage(copy)); },
            Qt::QueuedConnection);
        layout->addWidget(view);
    }
    auto *save = new QPushButton(QStringLiteral("Export saved record"), line);
    setButtonVariant(save, ButtonVariant::text);
    save->setEnabled(!busy());
    connect(
        save, &QPushButton::clicked, this, [this, copy = row] { startDetached(exportRecord(copy)); },
        Qt::QueuedConnection);
    layout->addWidget(save);
    return line;
}

void TradeSnapshotState::fillDetails(const std::vector<boost::json::object> &all)
{
    retireLayoutItems(detailRows_);
    // A negative visible_ would turn into a huge unsigned number, so it is raised to 0 before the
    // cast.
    const std::size_t count = std::min(all.size(), static_cast<std::size_t>(std::max(visible_, 0)));
    for (std::size_t index = 0; index < count; ++index)
        detailRows_->addWidget(detailRow(all[index]));
    // Shown while rows remain hidden. With 10 rows and visible_ at 4, one press gives 8 and the
    // button stays; the next gives 12 and it disappears.
    older_->setVisible(static_cast<std::size_t>(visible_) < all.size());
}

} // namespace ambrel
