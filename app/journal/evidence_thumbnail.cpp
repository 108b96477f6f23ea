#include "journal/evidence_thumbnail.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/snapshot_requests.h"
#include "core/tasks.h"
#include "journal/trade_chart_dialog.h"
#include "journal/trade_charts.h"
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

const QString kLoadFailed = QStringLiteral("Chart preview could not be loaded.");
const QString kNoScreenshot = QStringLiteral("No saved screenshot for this trade.");
const QString kCannotDecode = QStringLiteral("This screenshot could not load.");

bool hasImage(const boost::json::object &row)
{
    const boost::json::value *value = row.if_contains("has_image");
    return value && value->is_bool() && value->get_bool();
}

QString captionOf(const boost::json::object &row)
{
    const QString kind = textIs(row, "source_kind", u"mt5_auto_chart") ? QStringLiteral("MT5 chart")
                                                                       : QStringLiteral("Attached chart");
    const boost::json::value *captured = recordValue(row, "captured_at");
    return kind + QStringLiteral(" / ") + tradeDate(orNull(captured)) + QStringLiteral(" UTC\u221205:00");
}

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
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TradeStatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = AppPalette::of(this).color(role_);
    QColor fill = colour;
    fill.setAlphaF(0.13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignCenter, text());
}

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
    else if (config_.controller)
        connect(config_.controller, &JournalController::changed, this, &PdfThumbnailState::refreshView);
    refreshView();
    if (config_.endpoint) startDetached(load());
}

void PdfThumbnailState::update(PdfEvidenceThumbnail config)
{
    const bool sameEndpoint = config.endpoint == config_.endpoint;
    config_ = std::move(config);
    if (!sameEndpoint) {
        imageBytes_.reset();
        caption_.reset();
        loading_ = false;
        ++loadGeneration_;
        if (config_.endpoint) startDetached(load());
    }
    refreshView();
}

QCoro::Task<> PdfThumbnailState::load()
{
    QPointer<PdfThumbnailState> self(this);
    QPointer<JournalController> controller = config_.controller;
    const std::optional<QString> endpoint = config_.endpoint;
    if (!controller || !endpoint) co_return;
    const int generation = ++loadGeneration_;
    const std::optional<QString> user = controller->userId();
    loading_ = true;
    refreshView();
    try {
        const JsonDocument listing = co_await snapshotListing(*controller, *endpoint);
        if (!self || !controller) co_return;
        if (!listing || !listing->is_array()) throw ApiFailure(kLoadFailed);
        std::optional<boost::json::object> chosen;
        for (const auto &row : records(*listing)) {
            if (hasImage(row)) {
                chosen = row;
                break;
            }
        }
        std::optional<QByteArray> bytes;
        if (chosen) {
            const QString id = recordText(*chosen, "id").value_or(QString());
            const JsonDocument answer = co_await snapshotImage(*controller, id);
            if (!self || !controller) co_return;
            const std::optional<QString> text = answer && answer->is_object()
                                                    ? recordText(answer->get_object(), "image_base64")
                                                    : std::nullopt;
            if (!text) throw ApiFailure(kLoadFailed);
            const auto decoded =
                QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() > kMaxImageBytes) throw ApiFailure(kLoadFailed);
            bytes = decoded.decoded;
        }
        if (generation != loadGeneration_) co_return;
        loading_ = false;
        // An answer for a user who has since signed out is not shown to the next one.
        if (controller->userId() == user) {
            imageBytes_ = bytes;
            caption_ = chosen ? std::optional<QString>(captionOf(*chosen)) : std::nullopt;
        }
    } catch (...) {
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

QString PdfThumbnailState::boxText() const
{
    if (shownImage()) return pixmap_.isNull() ? kCannotDecode : QString();
    if (loading_) return QStringLiteral("Loading screenshot...");
    return caption_.value_or(kNoScreenshot);
}

void PdfThumbnailState::refreshView()
{
    bool fromDevice = false;
    const std::optional<QByteArray> image = shownImage(&fromDevice);
    pixmap_ = QPixmap();
    if (image) pixmap_.loadFromData(*image);
    fullSize_->setVisible(bool(image));
    const bool showImage = image && !pixmap_.isNull();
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
    if (text_->styleSheet() != text) text_->setStyleSheet(text);
    if (!pixmap_.isNull() && image_->styleSheet() != image) image_->setStyleSheet(image);
}

void PdfThumbnailState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && text_) outlineBoxes();
}

void PdfThumbnailState::fitBox()
{
    const int height = std::clamp(int(width() * 0.31), 120, 215);
    image_->setFixedHeight(height);
    if (pixmap_.isNull()) return;
    image_->setPixmap(pixmap_.scaled(QSize(std::max(1, width() - 2), height - 2), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation));
    outlineBoxes();
}

void PdfThumbnailState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitBox();
}

bool PdfThumbnailState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == image_ && event->type() == QEvent::MouseButtonRelease) startDetached(viewFullSize());
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> PdfThumbnailState::viewFullSize()
{
    const std::optional<QByteArray> image = shownImage();
    if (image) co_await showTradeChart(this, QStringLiteral("Trade screenshot"), *image);
}

} // namespace ambrel
