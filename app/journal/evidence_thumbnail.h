#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"
#include "ui/palette.h"

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;

namespace ambrel {

class ControllerSession;
class JournalData;
class SignedInRequests;
class StyledText;

// The inspector's small pill: the label in small semi-bold letters in the
// colour, on the colour at 13 % opacity, fully rounded.
class TradeStatusPill : public QLabel {
    Q_OBJECT
public:
    // The colour is a palette role, read when painted, so the pill follows a change of theme.
    TradeStatusPill(const QString &label, PaletteRole role, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PaletteRole role_;
};

// What the inspector hands its thumbnail on every rebuild.
struct PdfEvidenceThumbnail {
    // The parts of one controller it reads and asks through, all three or none; the two pointers
    // also tell a late answer whether that controller is still there.
    QPointer<const JournalData> data{};
    QPointer<const ControllerSession> session{};
    SignedInRequests *requests = nullptr;
    // Its own copy: a load in flight outlives the journal answer the trade came from.
    boost::json::object trade{};
    QPointer<DeviceNotes> notes{};
    // The service path that lists the trade's evidence rows; none asks nothing.
    std::optional<QString> endpoint{};
};

// The inspector's "Trade screenshot" and its state (a widget): this computer's
// chart capture of the trade, else the first chart image the service holds for
// it, loaded once per endpoint.
class PdfThumbnailState : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxImageBytes = 2097152;

    explicit PdfThumbnailState(PdfEvidenceThumbnail config, QWidget *parent = nullptr);

    // The parent's rebuild: a new endpoint drops what was loaded and loads again.
    void update(PdfEvidenceThumbnail config);
    QCoro::Task<> load();

    const std::optional<QByteArray> &imageBytes() const { return imageBytes_; }
    const std::optional<QString> &caption() const { return caption_; }
    bool loading() const { return loading_; }
    int loadGeneration() const { return loadGeneration_; }
    // The image on show: the device capture's bytes, else the downloaded image; and whether it is the
    // device's.
    std::optional<QByteArray> shownImage(bool *fromDevice = nullptr) const;
    // The text of the box without an image, or of an image that cannot be decoded; empty while one shows.
    QString boxText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Takes what an earlier load of the endpoint kept (TradePictures); false if nothing was.
    bool takeKept();
    void refreshView();
    void fitBox();
    QCoro::Task<> scale(QSize box);
    void outlineBoxes();
    QCoro::Task<> viewFullSize();

    PdfEvidenceThumbnail config_;
    std::optional<QByteArray> imageBytes_;
    std::optional<QString> caption_;
    bool loading_ = false;
    int loadGeneration_ = 0;

    QPushButton *fullSize_ = nullptr;
    QLabel *image_ = nullptr;
    StyledText *text_ = nullptr;
    // The service's picture decoded, and the picture on show (that one or the device's).
    QImage serviceImage_;
    QImage picture_;
    bool fromDevice_ = false;
    int scaleGeneration_ = 0;
};

} // namespace ambrel
