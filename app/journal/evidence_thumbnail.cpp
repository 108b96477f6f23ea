/*
 * Shows one trade's chart picture in a box, with a status text in its place when there is none. A
 * picture on this device comes first; otherwise load() asks the service for a listing, fetches the
 * first row with an image and decodes it on a worker, unless TradePictures already holds the
 * answer. Each change ends in refreshView(), which picks the picture on show and hands it to
 * fitBox() and scale() for sizing. Two counters, loadGeneration_ and scaleGeneration_, make late
 * coroutines drop their results, and guarded pointers tell them whether the widget is still there.
 */
#include "journal/evidence_thumbnail.h"

#include "core/api.h"
#include "core/controller_session.h"
#include "core/formatting.h"
#include "core/journal_data.h"
#include "core/json.h"
#include "core/snapshot_requests.h"
#include "core/tasks.h"
#include "journal/trade_chart_dialog.h"
#include "journal/trade_charts.h"
#include "journal/trade_pictures.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/palette.h"
#include "ui/styled_text.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {
namespace {

// The three texts keep three outcomes apart: the service's answer failed or was unusable, it held
// no picture, or bytes are there but no picture comes out of them.
const QString kLoadFailed = QStringLiteral("Chart preview could not be loaded.");
const QString kNoScreenshot = QStringLiteral("No saved screenshot for this trade.");
const QString kCannotDecode = QStringLiteral("This screenshot could not load.");

// A source_kind other than mt5_auto_chart, or none, reads "Attached chart". The UTC offset is
// fixed text, not taken from the captured time.
QString captionOf(const boost::json::object &row)
{
    const QString kind = textIs(row, "source_kind", u"mt5_auto_chart") ? QStringLiteral("MT5 chart")
                                                                       : QStringLiteral("Attached chart");
    const boost::json::value *captured = recordValue(row, "captured_at");
    return kind + QStringLiteral(" / ") + tradeDate(orNull(captured)) + QStringLiteral(" UTC\u221205:00");
}

// Only the first row counts. No rows, or no device_file in that row, gives none, and the caller
// falls back to the service's picture; an empty array instead means a capture that is listed but
// unreadable. The file is read again on each call.
std::optional<QByteArray> deviceImage(const DeviceNotes *notes, const boost::json::object &trade)
{
    const auto rows = deviceChartRows(notes, trade);
    if (rows.empty()) return std::nullopt;
    const std::optional<QString> path = recordText(rows.front(), "device_file");
    if (!path) return std::nullopt;
    QFile file(*path);
    // A capture that cannot be read still wins: the box then says it could not load.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TradeStatusPill::TradeStatusPill(const QString &label, PaletteRole role, QWidget *parent)
    : QLabel(label, parent), role_(role)
{
    setFont(appFont(11, QFont::DemiBold));
    setContentsMargins(9, 3, 9, 3);
    setAlignment(Qt::AlignCenter);
    // Fixed in both directions, so a layout cannot stretch the pill beyond its text and margins.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TradeStatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = AppPalette::of(this).color(role_);
    // A copy takes the transparency, so the text is still drawn in the full colour.
    QColor fill = colour;
    fill.setAlphaF(0.13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A radius of half the height makes the ends half circles: a pill 20 high gets a radius of 10.
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignCenter, text());
}

// The child widgets must exist before the load starts, because load() calls refreshView() before
// its first wait and that touches them all.
PdfThumbnailState::PdfThumbnailState(PdfEvidenceThumbnail config, QWidget *parent)
    : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("tradeThumbnail"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(new IconView(QStringLiteral("image"), 18, PaletteRole::muted));
    header->addWidget(new StyledText(QStringLiteral("Trade screenshot"), TextRole::titleMedium), 1);
    fullSize_ = new QPushButton(QStringLiteral("View full size"));
    fullSize_->setFlat(true);
    fullSize_->setCursor(Qt::PointingHandCursor);
    header->addWidget(fullSize_);
    layout->addLayout(header);
    image_ = new QLabel;
    image_->setObjectName(QStringLiteral("thumbnailImage"));
    image_->setAlignment(Qt::AlignCenter);
    image_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter() catches the mouse release instead.
    image_->installEventFilter(this);
    layout->addWidget(image_);
    text_ = new StyledText(QString(), TextRole::bodyMedium);
    text_->setObjectName(QStringLiteral("thumbnailText"));
    text_->setAlignment(Qt::AlignCenter);
    text_->setMinimumHeight(72);
    layout->addWidget(text_);
    connect(fullSize_, &QPushButton::clicked, this, [this] { startDetached(viewFullSize()); });

    if (config_.notes)
        connect(config_.notes, &DeviceNotes::changed, this, &PdfThumbnailState::refreshView);
    else if (config_.data && config_.session) {
        connect(config_.session, &ControllerSession::changed, this, &PdfThumbnailState::refreshView);
        connect(config_.data, &JournalData::changed, this, &PdfThumbnailState::refreshView);
    }
    // A kept answer saves the request. The refresh after it is still needed, since load() does not
    // run for a kept answer and returns without one when part of the configuration is missing.
    if (config_.endpoint && !takeKept()) startDetached(load());
    refreshView();
}

void PdfThumbnailState::update(PdfEvidenceThumbnail config)
{
    // Compared before the move below overwrites the old endpoint.
    const bool sameEndpoint = config.endpoint == config_.endpoint;
    config_ = std::move(config);
    if (!sameEndpoint) {
        imageBytes_.reset();
        caption_.reset();
        loading_ = false;
        serviceImage_ = QImage();
        // Raised here as well as in load(), because the new endpoint may be none or already kept,
        // and then no new load would outdate the one in flight for the old endpoint.
        ++loadGeneration_;
        if (config_.endpoint && !takeKept()) startDetached(load());
    }
    refreshView();
}

// An entry without bytes counts as found too: load() also keeps the answer that there is no
// screenshot, so that is not asked again.
bool PdfThumbnailState::takeKept()
{
    if (!config_.data || !config_.session || !config_.endpoint) return false;
    const auto kept = TradePictures::of(*config_.data, *config_.session).find(*config_.endpoint);
    if (!kept) return false;
    imageBytes_ = kept->bytes;
    caption_ = kept->caption;
    serviceImage_ = kept->image;
    return true;
}

// Everything needed after a wait is copied first, since update() may replace config_ or the widget
// may go meanwhile. The requests pointer is a plain one, so each wait is followed by a check that
// data and session still exist.
QCoro::Task<> PdfThumbnailState::load()
{
    QPointer<PdfThumbnailState> self(this);
    const QPointer<const JournalData> data = config_.data;
    const QPointer<const ControllerSession> session = config_.session;
    SignedInRequests *requests = config_.requests;
    const std::optional<QString> endpoint = config_.endpoint;
    if (!data || !session || !requests || !endpoint) co_return;
    const int generation = ++loadGeneration_;
    const std::optional<QString> user = session->userId();
    // What is loaded under one journal answer is not kept under the next one, which may change it.
    const std::weak_ptr<const RecordValue> journal = data->journal();
    const boost::json::object trade = config_.trade;
    loading_ = true;
    refreshView();
    try {
        const JsonDocument listing = co_await snapshotListing(*requests, *endpoint);
        if (!self || !data || !session) co_return;
        // An empty array is a valid answer and ends as "no screenshot"; only a missing or
        // differently shaped one is a failure.
        if (!listing || !listing->is_array()) throw ApiFailure(kLoadFailed);
        std::optional<boost::json::object> chosen;
        // The first row with an image wins, so the order of the listing decides.
        for (const auto &row : records(*listing)) {
            if (snapshotHasImage(row)) {
                chosen = row;
                break;
            }
        }
        std::optional<QByteArray> bytes;
        if (chosen) {
            const QString id = recordText(*chosen, "id").value_or(QString());
            const JsonDocument answer = co_await snapshotImage(*requests, id);
            if (!self || !data || !session) co_return;
            const std::optional<QString> text = answer && answer->is_object()
                                                    ? recordText(answer->get_object(), "image_base64")
                                                    : std::nullopt;
            if (!text) throw ApiFailure(kLoadFailed);
            // Without the abort option Qt skips invalid characters and returns damaged bytes. The
            // limit applies to the decoded size: 2097152 bytes pass, one more fails.
            const auto decoded =
                QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() > kMaxImageBytes) throw ApiFailure(kLoadFailed);
            bytes = decoded.decoded;
        }
        QImage image;
        if (bytes) {
            // A large picture takes a while to decode: not on the UI thread.
            auto decoding = onWorker([data = *bytes] { return QImage::fromData(data); });
            image = co_await decoding;
            if (!self || !data || !session) co_return;
        }
        // A newer load or another endpoint has taken over, and loading_ now belongs to it, so
        // nothing is touched here.
        if (generation != loadGeneration_) co_return;
        loading_ = false;
        // An answer for a user who has since signed out is not shown to the next one.
        if (session->userId() == user) {
            imageBytes_ = bytes;
            caption_ = chosen ? std::optional<QString>(captionOf(*chosen)) : std::nullopt;
            serviceImage_ = image;
            TradePictures::of(*data, *session)
                .keep(*endpoint, trade, user, journal, {bytes, caption_, image});
        }
    } catch (...) {
        // Any failure ends here as text in the box. Nothing is kept for it, so a later widget asks
        // the service again.
        if (!self || generation != loadGeneration_) co_return;
        loading_ = false;
        caption_ = kLoadFailed;
    }
    refreshView();
}

std::optional<QByteArray> PdfThumbnailState::shownImage(bool *fromDevice) const
{
    if (std::optional<QByteArray> device = deviceImage(config_.notes, config_.trade)) {
        if (fromDevice) *fromDevice = true;
        return device;
    }
    if (fromDevice) *fromDevice = false;
    return imageBytes_;
}

// Reads picture_, so refreshView() must set that first. Bytes come before loading_: a device
// picture on show hides that a download is still running.
QString PdfThumbnailState::boxText() const
{
    if (shownImage()) return picture_.isNull() ? kCannotDecode : QString();
    if (loading_) return QStringLiteral("Loading screenshot...");
    return caption_.value_or(kNoScreenshot);
}

void PdfThumbnailState::refreshView()
{
    bool fromDevice = false;
    const std::optional<QByteArray> image = shownImage(&fromDevice);
    fromDevice_ = fromDevice;
    picture_ = QImage();
    // Device bytes are decoded here on every refresh, while the service's picture was already
    // decoded in load() and is only shared.
    if (image && fromDevice)
        picture_.loadFromData(*image);
    else if (image)
        picture_ = serviceImage_;
    // A scale still running is of what was on show before.
    ++scaleGeneration_;
    // The button follows the bytes, not the decoding, so it stays visible beside the text about a
    // picture that could not load.
    fullSize_->setVisible(bool(image));
    const bool showImage = image && !picture_.isNull();
    image_->setVisible(showImage);
    image_->setToolTip(fromDevice ? QStringLiteral("Saved on this device")
                                  : caption_.value_or(QStringLiteral("Saved screenshot")));
    text_->setVisible(!showImage);
    text_->setText(boxText());
    outlineBoxes();
    fitBox();
}

// The two boxes' outlines are style sheets of their own, made again in the new colours on a
// change of theme.
void PdfThumbnailState::outlineBoxes()
{
    const QString line = AppPalette::of(this).line().name();
    const QString text =
        QStringLiteral("border: 1px solid %1; border-radius: 10px; padding: 12px;").arg(line);
    const QString image = QStringLiteral("border: 1px solid %1; border-radius: 10px;").arg(line);
    // Setting a style sheet restyles the widget even when the text is the same, hence the
    // comparison.
    if (text_->styleSheet() != text) text_->setStyleSheet(text);
    if (!picture_.isNull() && image_->styleSheet() != image) image_->setStyleSheet(image);
}

void PdfThumbnailState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive before the constructor has made the boxes. image_ is made before
    // text_, so testing text_ covers both.
    if (event->type() == QEvent::PaletteChange && text_) outlineBoxes();
}

// The height is 31 % of the width, held between 120 and 215: a width of 450 gives 139, 300 gives
// 120 and 800 gives 215.
void PdfThumbnailState::fitBox()
{
    const int height = std::clamp(int(width() * 0.31), 120, 215);
    image_->setFixedHeight(height);
    // Hidden, the box may not have its size yet: it scales when shown.
    if (picture_.isNull() || !isVisible()) return;
    // Two pixels go to the outline, one on each side, so 450 by 139 leaves 448 by 137. The lower
    // bound keeps the width positive in a very narrow widget.
    const QSize box(std::max(1, width() - 2), height - 2);
    // Scaled pictures are kept under the endpoint, which stands for the service's picture, so a
    // device picture must neither be looked up nor stored there.
    if (!fromDevice_ && config_.data && config_.session && config_.endpoint) {
        const QPixmap kept =
            TradePictures::of(*config_.data, *config_.session).scaled(*config_.endpoint, box);
        if (!kept.isNull()) {
            // Stops a scale still running for an earlier size from replacing this pixmap when it
            // finishes.
            ++scaleGeneration_;
            image_->setPixmap(kept);
            outlineBoxes();
            return;
        }
    }
    startDetached(scale(box));
}

QCoro::Task<> PdfThumbnailState::scale(QSize box)
{
    QPointer<PdfThumbnailState> self(this);
    // A drag of the window edge starts many scales; only the latest one may set the label.
    const int generation = ++scaleGeneration_;
    const QImage source = picture_;
    const std::optional<QString> endpoint = fromDevice_ ? std::nullopt : config_.endpoint;
    const QPointer<const JournalData> data = config_.data;
    const QPointer<const ControllerSession> session = config_.session;
    // Smooth scaling a large picture takes a while: not on the UI thread.
    auto scaling =
        onWorker([source, box] { return source.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation); });
    const QImage scaled = co_await scaling;
    if (!self || generation != scaleGeneration_) co_return;
    // Pixmaps belong to the GUI thread, so the worker returns a QImage and the conversion waits
    // until here.
    const QPixmap pixmap = QPixmap::fromImage(scaled);
    image_->setPixmap(pixmap);
    if (data && session && endpoint) TradePictures::of(*data, *session).keepScaled(*endpoint, box, pixmap);
    outlineBoxes();
}

void PdfThumbnailState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitBox();
}

void PdfThumbnailState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitBox();
}

// The release of any mouse button opens the picture, and the label still receives the event.
bool PdfThumbnailState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == image_ && event->type() == QEvent::MouseButtonRelease) startDetached(viewFullSize());
    return QWidget::eventFilter(watched, event);
}

// Hands over the original bytes, not the scaled pixmap. The local copy lives in the coroutine, so
// a refresh during the dialog does not affect it.
QCoro::Task<> PdfThumbnailState::viewFullSize()
{
    const std::optional<QByteArray> image = shownImage();
    if (image) co_await showTradeChart(this, QStringLiteral("Trade screenshot"), *image);
}

} // namespace ambrel
