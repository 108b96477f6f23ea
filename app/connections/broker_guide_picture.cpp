/*
 * Builds the pictures of the setup guides from ordinary child widgets such as labels, icons, boxes
 * and mock application windows, with no image files. The constructor calls build() once, which
 * picks a build function by the kind string; that function fills the column it is given. Text and
 * icons are given palette roles, and the boxes look their colours up while painting, so a theme
 * change needs no rebuild. After construction the inset still adapts: it follows the width of the
 * surrounding window, which the picture watches through an event filter, because the picture's own
 * width need not change with it.
 */
#include "connections/broker_guide_picture.h"

#include "connections/broker_mark.h"
#include "connections/picture_parts.h"
#include "connections/picture_row.h"
#include "ui/divider.h"
#include "ui/icon_view.h"
#include "ui/journal_mark.h"
#include "ui/palette.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// Shared by the mock application windows and the list of the detect picture, so that both stop
// growing at the same width in a wide panel.
constexpr int kCardMaxWidth = 420;

// A box painted in one palette role with a corner radius (and an optional border).
class RoundedBox : public QWidget {
public:
    RoundedBox(PaletteRole fill, qreal radius, bool bordered, QWidget *parent = nullptr)
        : QWidget(parent), fill_(fill), radius_(radius), bordered_(bordered)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Looked up on every paint and not kept in a member, so that a repaint is enough after a
        // theme change.
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(bordered_ ? QPen(palette.line(), 1) : QPen(Qt::NoPen));
        painter.setBrush(palette.color(fill_));
        // Moving each side in by half a pixel puts the middle of the 1-pixel pen on pixel centres.
        // A box of 100 x 40 is outlined from 0.5 to 99.5 and from 0.5 to 39.5, so the border is
        // neither smeared over two pixels nor cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    PaletteRole fill_;
    qreal radius_;
    bool bordered_;
};

// The card's shadow is the accent colour, so it follows the theme with the card.
class AppCard : public RoundedBox {
public:
    using RoundedBox::RoundedBox;

protected:
    void changeEvent(QEvent *event) override
    {
        // The effect stores a fixed colour, unlike the box, which reads the palette while
        // painting. It must be tinted again here or the old theme's shadow would stay under the
        // new card.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) tintShadow();
        RoundedBox::changeEvent(event);
    }
    void showEvent(QShowEvent *event) override
    {
        // The first tint: appCard() sets the effect's offset and blur but no colour, so without
        // this the card would appear with the effect's default shadow colour.
        tintShadow();
        RoundedBox::showEvent(event);
    }

private:
    void tintShadow()
    {
        // The effect is null until appCard() has set it, and the cast passes null through, so an
        // event that arrives earlier changes nothing.
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(graphicsEffect());
        if (!shadow) return;
        QColor color = AppPalette::of(this).accent();
        color.setAlphaF(0.06);
        shadow->setColor(color);
    }
};

// Returns a row that has its leading stretch but not its closing one. The caller adds its widgets
// and then calls addStretch() itself; without that second stretch the content would sit at the
// right edge instead of in the middle. The row has no owner until it is added to another layout.
QHBoxLayout *centredRow(int spacing = 8)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addStretch();
    return row;
}

// An application window of the outside program: its mark, name and a "more" icon over its body.
QWidget *appCard(const QString &provider, const QString &name, QVBoxLayout *&body)
{
    // Made without a parent. The caller adds the card to the picture's column, and that layout
    // gives it the picture as parent.
    auto *card = new AppCard(PaletteRole::surface, 14, true);
    card->setObjectName(QStringLiteral("guideAppCard"));
    card->setMaximumWidth(kCardMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setOffset(0, 8);
    shadow->setBlurRadius(22);
    // From here on the card owns the effect and deletes it.
    card->setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->setSpacing(8);
    header->addWidget(new BrokerMark(provider, 24, card));
    header->addWidget(picture::text(name, 12, QFont::DemiBold, PaletteRole::ink, card), 1);
    header->addWidget(new IconView(QStringLiteral("more_horiz"), 18, PaletteRole::muted, card));
    column->addLayout(header);
    column->addWidget(new Divider(Qt::Horizontal, 1, card));
    // Handed back through the reference parameter, so that the caller can fill the area under the
    // divider while the card's own layout keeps ownership.
    body = new QVBoxLayout;
    body->setContentsMargins(14, 14, 14, 14);
    body->setSpacing(8);
    column->addLayout(body);
    return card;
}

// A drawing of a check box and not a control: icon and colour are settled when the row is built,
// and a click does nothing.
QWidget *checkRow(const QString &label, bool checked, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(
        new IconView(checked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"), 22,
                     checked ? PaletteRole::accent : PaletteRole::muted, row));
    layout->addWidget(picture::text(label, 13, QFont::Normal, PaletteRole::ink, row), 1);
    return row;
}

// Looks like an input field, but the value is a label in a filled box, so nothing can be typed
// into it. The colour role of the box is its only border towards the card.
QWidget *labelledField(const QString &label, const QString &value, QWidget *parent)
{
    auto *field = new QWidget(parent);
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(picture::text(label, 10, QFont::Normal, PaletteRole::muted, field));
    auto *box = new RoundedBox(PaletteRole::fill, 7, false, field);
    auto *inside = new QHBoxLayout(box);
    inside->setContentsMargins(10, 8, 10, 8);
    inside->addWidget(picture::text(value, 12, QFont::Normal, PaletteRole::ink, box));
    column->addWidget(box);
    return field;
}

// A circle tinted with the positive colour behind the done check mark.
class DoneBadge : public QWidget {
public:
    explicit DoneBadge(QWidget *parent) : QWidget(parent)
    {
        // A fixed square keeps the painted ellipse a circle and leaves (86 - 54) / 2 = 16 pixels
        // around the check icon.
        setFixedSize(86, 86);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new IconView(QStringLiteral("check"), 54, PaletteRole::positive, this), 0,
                          Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor tint = AppPalette::of(this).positive();
        tint.setAlphaF(0.08);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(QRectF(rect()));
    }
};

// With an alignment the layout gives the view its preferred width instead of stretching it over
// the column, which is what keeps icons and short lines in the middle.
void addCentred(QVBoxLayout *column, QWidget *view)
{
    column->addWidget(view, 0, Qt::AlignHCenter);
}

// The widgets take the picture as their parent at once; the row is a bare layout, so it is owned
// by the column it is added to.
void buildDone(QVBoxLayout *column, QWidget *owner)
{
    addCentred(column, new DoneBadge(owner));
    column->addSpacing(6);
    addCentred(column,
               picture::text(QStringLiteral("Account linked"), 18, QFont::DemiBold, PaletteRole::ink, owner));
    QHBoxLayout *row = centredRow(6);
    row->addWidget(new IconView(QStringLiteral("sync"), 16, PaletteRole::accent, owner));
    row->addWidget(picture::text(QStringLiteral("First sync may take a moment"), 12, QFont::Normal,
                                 PaletteRole::muted, owner));
    row->addStretch();
    column->addLayout(row);
}

void buildDetect(QVBoxLayout *column, QWidget *owner)
{
    addCentred(column, new IconView(QStringLiteral("desktop_windows"), 58, PaletteRole::accent, owner));
    addCentred(column,
               picture::text(QStringLiteral("MT5 → Ambrel"), 18, QFont::DemiBold, PaletteRole::ink, owner));
    column->addSpacing(4);
    auto *rows = new QWidget(owner);
    rows->setMaximumWidth(kCardMaxWidth);
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    list->addWidget(new PictureRow(QStringLiteral("1"), QStringLiteral("Find your signed-in account"),
                                   QStringLiteral("link"), true));
    list->addWidget(new PictureRow(QStringLiteral("2"), QStringLiteral("Confirm & start syncing"),
                                   QStringLiteral("check"), false));
    column->addWidget(rows);
    // Has the effect of addCentred(): the list takes its preferred width, up to the maximum set
    // above, and is placed in the middle.
    column->setAlignment(rows, Qt::AlignHCenter);
}

// Reads from top to bottom as the way of the key: the downloaded file, an arrow, then the journal
// with a lock beside it.
void buildKeyFile(QVBoxLayout *column, QWidget *owner)
{
    addCentred(column, new IconView(QStringLiteral("description"), 64, PaletteRole::accent, owner));
    addCentred(column, picture::text(QStringLiteral("Coinbase key.json"), 16, QFont::DemiBold,
                                     PaletteRole::ink, owner));
    addCentred(column, new IconView(QStringLiteral("arrow_downward"), 24, PaletteRole::muted, owner));
    QHBoxLayout *row = centredRow(8);
    row->addWidget(new JournalMark(30, owner));
    row->addWidget(picture::text(QStringLiteral("Ambrel"), 14, QFont::DemiBold, PaletteRole::ink, owner));
    row->addWidget(new IconView(QStringLiteral("lock"), 18, PaletteRole::positive, owner));
    row->addStretch();
    column->addLayout(row);
}

void buildCreate(QVBoxLayout *column)
{
    // Set by appCard(), so it must not be used before that call. The rows added to it need no
    // parent argument, because the card's layout adopts them.
    QVBoxLayout *body = nullptr;
    QWidget *card = appCard(QStringLiteral("coinbase"), QStringLiteral("Coinbase"), body);
    body->addWidget(
        new PictureRow(QStringLiteral("1"), QStringLiteral("Secret API keys"), QStringLiteral("key"), false));
    body->addWidget(new PictureRow(QStringLiteral("2"), QStringLiteral("Create secret API key"),
                                   QStringLiteral("add"), true));
    body->addWidget(new PictureRow(QStringLiteral("3"), QStringLiteral("Advanced settings"),
                                   QStringLiteral("tune"), false));
    column->addWidget(card);
}

// The ticks repeat what the second Coinbase step tells the user in words, "View only. Keep trading
// and transfers off.", so picture and text must be changed together.
void buildPermissions(QVBoxLayout *column)
{
    QVBoxLayout *body = nullptr;
    QWidget *card = appCard(QStringLiteral("coinbase"), QStringLiteral("Coinbase"), body);
    body->addWidget(picture::text(QStringLiteral("Coinbase App & Advanced Trade"), 12, QFont::DemiBold,
                                  PaletteRole::ink, card));
    body->addWidget(picture::text(QStringLiteral("Portfolio: choose the one you trade in"), 11, QFont::Normal,
                                  PaletteRole::muted, card));
    body->addWidget(checkRow(QStringLiteral("View (read-only)"), true, card));
    body->addWidget(checkRow(QStringLiteral("Trade"), false, card));
    body->addWidget(checkRow(QStringLiteral("Transfer / Receive"), false, card));
    body->addWidget(new Divider(Qt::Horizontal, 9, card));
    body->addWidget(new PictureRow(QStringLiteral("✓"), QStringLiteral("ECDSA"),
                                   QStringLiteral("radio_button_checked"), true));
    QLabel *action = picture::text(QStringLiteral("Create → Download API key"), 12, QFont::DemiBold,
                                   PaletteRole::accent, card);
    // The label spans the full width of the card, so the text is centred inside the label and not
    // the label in the column.
    action->setAlignment(Qt::AlignHCenter);
    body->addWidget(action);
    column->addWidget(card);
}

// Also the fallback of build(). The field values are fixed explanatory texts and dots, not data of
// an account.
void buildLogin(QVBoxLayout *column)
{
    QVBoxLayout *body = nullptr;
    QWidget *card = appCard(QStringLiteral("mt5"), QStringLiteral("MetaTrader 5"), body);
    body->addWidget(new PictureRow(QStringLiteral("1"), QStringLiteral("File → Login to Trade Account"),
                                   QStringLiteral("login"), true));
    body->addWidget(labelledField(QStringLiteral("Login"), QStringLiteral("Your account number"), card));
    body->addWidget(labelledField(QStringLiteral("Password"), QStringLiteral("••••••••"), card));
    body->addWidget(labelledField(QStringLiteral("Server"), QStringLiteral("Your broker’s server"), card));
    body->addWidget(new PictureRow(QStringLiteral("2"), QStringLiteral("OK"), QStringLiteral("check"), true));
    column->addWidget(card);
}

} // namespace

BrokerGuidePicture::BrokerGuidePicture(QString kind, QWidget *parent)
    : QWidget(parent), kind_(std::move(kind))
{
    setObjectName(QStringLiteral("brokerGuidePicture"));
    setAccessibleName(kind_);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    // A starting value, since the final window is usually not known yet; showEvent() puts the
    // right inset in place before the first paint.
    column->setContentsMargins(kWideInset, kWideInset, kWideInset, kWideInset);
    build(column);
    if (kind_ != QLatin1String("done")) {
        // The spacer adds to the column's own spacing: 14 - 10 = 4 extra pixels make a gap of 14
        // above the caption.
        column->addSpacing(14 - column->spacing());
        QLabel *caption =
            picture::text(QStringLiteral("Illustrated example"), 10, QFont::Normal, PaletteRole::muted, this);
        caption->setObjectName(QStringLiteral("pictureCaption"));
        addCentred(column, caption);
    }
}

// The kinds drawn inside a mock window need no owner argument, because appCard() makes its card
// without a parent.
void BrokerGuidePicture::build(QVBoxLayout *column)
{
    if (kind_ == QLatin1String("done")) return buildDone(column, this);
    if (kind_ == QLatin1String("mt5-detect")) return buildDetect(column, this);
    if (kind_ == QLatin1String("coinbase-file")) return buildKeyFile(column, this);
    if (kind_ == QLatin1String("coinbase-create")) return buildCreate(column);
    if (kind_ == QLatin1String("coinbase-permissions")) return buildPermissions(column);
    buildLogin(column);
}

int BrokerGuidePicture::inset() const
{
    // A window 500 pixels wide gives 28, one of 499 gives 14. While the picture has no parent,
    // window() is the picture itself, so its own width decides.
    return window()->width() >= kWideFrom ? kWideInset : kNarrowInset;
}

void BrokerGuidePicture::updateInset()
{
    const int side = inset();
    // New margins invalidate the layout, which may resize the picture and lead back here through
    // resizeEvent(); the comparison ends that circle. The left margin can stand for all four
    // because they are set to the same value.
    if (layout()->contentsMargins().left() != side) layout()->setContentsMargins(side, side, side, side);
}

void BrokerGuidePicture::resizeEvent(QResizeEvent *event)
{
    updateInset();
    QWidget::resizeEvent(event);
}

// The inset follows the window, which may change width while this picture keeps its own.
void BrokerGuidePicture::showEvent(QShowEvent *event)
{
    QWidget *shown = window();
    // The picture may have moved to another window since it was last shown, so the filter moves
    // along with it. When the window is the same, nothing is installed again.
    if (shown != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        // A picture that is its own window hears of its width through resizeEvent() and needs no
        // filter on itself.
        watchedWindow_ = shown != this ? shown : nullptr;
        if (watchedWindow_) watchedWindow_->installEventFilter(this);
    }
    // The window may have had its size before the filter was installed, and no resize event would
    // report that.
    updateInset();
    QWidget::showEvent(event);
}

bool BrokerGuidePicture::eventFilter(QObject *watched, QEvent *event)
{
    // The window already has its new width when this event arrives, so inset() can read it. The
    // event is only observed; the base class lets it go on to the window.
    if (watched == watchedWindow_ && event->type() == QEvent::Resize) updateInset();
    return QWidget::eventFilter(watched, event);
}

void BrokerGuidePicture::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Depends on both size and palette, so it is made anew for each paint.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, palette.fill());
    gradient.setColorAt(1, palette.canvas());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), 20, 20);
}

} // namespace ambrel
