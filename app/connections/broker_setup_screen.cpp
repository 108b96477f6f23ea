/*
 * Guides the user from a grid of brokers through numbered steps to a connected account and on to
 * the journal. BrokerSetupState holds the chosen source, the step and the environment to open at
 * the end; updateStep() changes them and rebuilds the whole page, so a page keeps nothing that
 * must outlive its step. Clicks and coroutines hold a QPointer to the state, because the screen
 * can go away while a dialog, panel or environment change is awaited. BrokerSetupScreen centres
 * the state, and the last two functions put that screen into a scroll area or a workspace panel.
 */
#include "connections/broker_setup_screen.h"

#include "connections/broker_guide_picture.h"
#include "connections/broker_mark.h"
#include "connections/broker_tile.h"
#include "connections/capture_setup_picture.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/setup_pill.h"
#include "connections/trade_file_options.h"
#include "core/bridge_requests.h"
#include "core/controller.h"
#include "core/service_config.h"
#include "core/tasks.h"
#include "ui/dialogs.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/journal_mark.h"
#include "ui/links.h"
#include "ui/open_workspace_panel.h"
#include "ui/page_factory.h"
#include "ui/page_storage.h"
#include "ui/palette.h"
#include "ui/snack_bar.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace ambrel {
namespace {

const QString kCoinbase = QStringLiteral("coinbase");
const QString kMt5 = QStringLiteral("mt5");
const QString kMt4 = QStringLiteral("mt4");
// The display name, unlike the ids above it. comingSoon() receives a name and compares it with
// this constant, so the source table must use the same one.
const QString kBinance = QStringLiteral("Binance");

// The platform's "animate the interface" setting stands in for a reduced-motion preference,
// which Qt 6.4 does not report.
bool reducedMotion()
{
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

// False while no source is chosen, so that callers can ask without testing the optional first.
bool isMetaTrader(const std::optional<QString> &source)
{
    return source && (*source == kMt5 || *source == kMt4);
}

QLabel *textLine(const QString &text, qreal size, int weight, PaletteRole role, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    // The text scale is read when the label is made; a later change reaches these lines with the
    // next rebuild of the page.
    label->setFont(appFont(size * textScaleFactor(), weight));
    label->setWordWrap(true);
    setTone(label, role);
    return label;
}

QPushButton *filledButton(const QString &text, const QString &icon, const QString &name)
{
    // An empty icon name gives a button with text alone. The icon takes the surface role to stand
    // out from the filled background.
    auto *button = icon.isEmpty() ? new QPushButton(text)
                                  : new QPushButton(materialIcon(icon, PaletteRole::surface), text);
    button->setObjectName(name);
    // Push buttons inside a QDialog are auto-default, and Return could then press one the user had
    // not picked.
    button->setAutoDefault(false);
    setButtonVariant(button, ButtonVariant::filled);
    return button;
}

QPushButton *textButton(const QString &text, const QString &icon, const QString &name)
{
    auto *button = icon.isEmpty() ? new QPushButton(text) : new QPushButton(materialIcon(icon), text);
    button->setObjectName(name);
    button->setAutoDefault(false);
    setButtonVariant(button, ButtonVariant::text);
    return button;
}

// One segment of the guide's progress bar: a 3-pixel bar with rounded ends.
class ProgressSegment : public QWidget {
public:
    // The state of a segment is fixed; a change of step makes new segments through rebuild().
    ProgressSegment(bool reached, QWidget *parent = nullptr) : QWidget(parent), reached_(reached)
    {
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName(reached ? QStringLiteral("progressReached") : QStringLiteral("progressAhead"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = AppPalette::of(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(reached_ ? palette.accent() : palette.line());
        painter.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
    }

private:
    bool reached_;
};

// Opened from a button's click: the screens may change meanwhile.
QCoro::Task<> importOf(QPointer<BrokerSetupState> state, bool mt5Report)
{
    if (state) co_await state->importHistory(mt5Report);
}

QCoro::Task<> finishOf(QPointer<BrokerSetupState> state)
{
    if (state) co_await state->finish();
}

// The name is taken by value because the coroutine can outlive the lambda that started it; a
// reference would dangle after the first wait.
QCoro::Task<> comingSoonOf(QPointer<BrokerSetupState> state, QString name)
{
    if (state) co_await state->comingSoon(std::move(name));
}

QCoro::Task<> linkOf(QPointer<QWidget> context, QString link)
{
    if (context) co_await openSetupLink(context, std::move(link));
}

// A dialog that a click outside it closes as well as its one button: a popup over the window,
// centred on it.
class MessagePopup : public QDialog {
public:
    MessagePopup(QWidget *context, const QString &title, const QString &body)
        : QDialog(context ? context->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("comingSoonDialog"));
        setAttribute(Qt::WA_StyledBackground);
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 20);
        layout->setSpacing(16);
        auto *heading = new StyledText(title, TextRole::titleLarge, this);
        heading->setObjectName(QStringLiteral("dialogTitle"));
        layout->addWidget(heading);
        auto *text = new StyledText(body, TextRole::bodyMedium, this);
        text->setObjectName(QStringLiteral("dialogBody"));
        text->setMaximumWidth(420);
        setTone(text, PaletteRole::secondaryInk);
        layout->addWidget(text);
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *close = new QPushButton(QStringLiteral("Got it"), this);
        close->setObjectName(QStringLiteral("dialogGotIt"));
        close->setAutoDefault(false);
        setButtonVariant(close, ButtonVariant::text);
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        row->addWidget(close);
        layout->addLayout(row);
        setMinimumWidth(320);
        if (QWidget *window = parentWidget()) {
            // A dialog that was not shown yet has no final size, so it is sized before it is
            // centred. The position is global because a popup is a top-level window: with the
            // window's middle at (800, 500), a popup of 420 x 200 goes to (590, 400).
            adjustSize();
            const QPoint centre = window->mapToGlobal(window->rect().center());
            move(centre - QPoint(width() / 2, height() / 2));
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = AppPalette::of(this);
        painter.fillRect(rect(), palette.surface());
        painter.setPen(palette.line());
        // drawRect() reaches one pixel beyond the width and height it is given, so the full rect
        // would lose its right and bottom lines.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

// The order here is the order of the tiles. The last value decides what a click does in picker():
// true opens the guide, false shows the notice, even for a source such as mt4 that guide() has
// texts for. The number of sources is part of the return type, so a new entry also changes the
// declaration.
const std::array<BrokerSource, 6> &brokerSources()
{
    static const std::array<BrokerSource, 6> sources{{
        {kCoinbase, QStringLiteral("Coinbase"), QStringLiteral("Automatic · Spot"), true},
        {kMt5, QStringLiteral("MetaTrader 5"), QStringLiteral("Automatic · Windows"), true},
        {QStringLiteral("ibkr"), QStringLiteral("Interactive Brokers"), QStringLiteral("Coming soon"), false},
        {kMt4, QStringLiteral("MetaTrader 4"), QStringLiteral("Automatic · Windows"), false},
        {QStringLiteral("binance"), kBinance, QStringLiteral("International site unavailable"), false},
        {QStringLiteral("ctrader"), QStringLiteral("cTrader"), QStringLiteral("Coming soon"), false},
    }};
    return sources;
}

// ---------------------------------------------------------------------------------------------
// Tile grid

BrokerTileGrid::BrokerTileGrid(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("brokerTileGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The number of rows depends on the width, so a layout has to ask heightForWidth() instead of
    // relying on the size hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BrokerTileGrid::addTile(BrokerTile *tile)
{
    // The grid positions its tiles itself, without a layout, so each must be its child. A
    // reparented widget stays hidden until its parent is shown, so tiles belong in the grid before
    // it appears.
    tile->setParent(this);
    tiles_.append(tile);
    place();
}

int BrokerTileGrid::columnsFor(int width)
{
    return width >= kThreeColumnsFrom ? 3 : 2;
}

int BrokerTileGrid::tileWidthFor(int width)
{
    const int columns = columnsFor(width);
    // The gaps come off before the division, two of them for three columns. Division rounds down,
    // so up to two pixels can stay free at the right; the lower bound covers a width smaller than
    // the gaps.
    return std::max(0, (width - kGap * (columns - 1)) / columns);
}

// One height for all tiles, that of the tallest hint but at least kMinHeight, so that the rows
// line up whatever the length of the texts.
int BrokerTileGrid::tileHeight() const
{
    int height = BrokerTile::kMinHeight;
    for (const BrokerTile *tile : tiles_)
        height = std::max(height, tile->sizeHint().height());
    return height;
}

int BrokerTileGrid::heightForWidth(int width) const
{
    // Without this the formula below would give zero rows and a height of minus one gap.
    if (tiles_.isEmpty()) return 0;
    const int columns = columnsFor(width);
    // Rounds up: six tiles need (6 + 2) / 3 = 2 rows in three columns and (6 + 1) / 2 = 3 rows in
    // two.
    const int rows = (int(tiles_.size()) + columns - 1) / columns;
    return rows * tileHeight() + kGap * (rows - 1);
}

QSize BrokerTileGrid::sizeHint() const
{
    // The smallest width that still gives three columns.
    const int width = kThreeColumnsFrom;
    return {width, heightForWidth(width)};
}

QSize BrokerTileGrid::minimumSizeHint() const
{
    // Room for two tiles of 120 pixels and the gap between them, with the height that this width
    // needs.
    return {2 * 120 + kGap, heightForWidth(2 * 120 + kGap)};
}

void BrokerTileGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void BrokerTileGrid::place()
{
    const int width = this->width();
    const int columns = columnsFor(width);
    const int tileWidth = tileWidthFor(width);
    const int height = tileHeight();
    for (int index = 0; index < tiles_.size(); ++index) {
        // Fills row by row: in three columns, index 4 lands in row 4 / 3 = 1 and column 4 % 3 = 1.
        const int row = index / columns;
        const int column = index % columns;
        tiles_[index]->setGeometry(column * (tileWidth + kGap), row * (height + kGap), tileWidth, height);
    }
    const int needed = heightForWidth(width);
    // A new fixed height causes another resizeEvent() and so another place(). The comparison stops
    // that circle, since the second pass finds the height already right.
    if (minimumHeight() != needed) setFixedHeight(needed);
}

// ---------------------------------------------------------------------------------------------
// State

BrokerSetupState::BrokerSetupState(JournalController &controller, std::function<void()> onFinish,
                                   QWidget *parent)
    : QWidget(parent), controller_(controller), onFinish_(std::move(onFinish)),
      resize_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("brokerSetupState"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    resize_->setDuration(kResizeMs);
    resize_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(resize_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setMaximumSize(value.toSize()); });
    connect(resize_, &QVariantAnimation::finished, this,
            [this] { setMaximumSize(source_ ? kGuideWidth : kPickerWidth, QWIDGETSIZE_MAX); });
    // Builds the first page without animation. The column and the animation must exist by now.
    rebuild();
}

int BrokerSetupState::doneStep() const
{
    // MetaTrader has the steps 0 and 1, Coinbase 0 to 2, and the done page follows them. These
    // numbers go together with the label lists in guide(), which have two and three entries.
    return isMetaTrader(source_) ? 2 : 3;
}

// guide() and stepBody() treat an id that is not a MetaTrader one as Coinbase, so pass an id whose
// guide exists.
void BrokerSetupState::choose(const QString &id)
{
    updateStep({std::optional<QString>(id), 0, std::nullopt});
}

QCoro::Task<> BrokerSetupState::comingSoon(QString name)
{
    const bool binance = name == kBinance;
    const QString title =
        binance ? QStringLiteral("Binance’s international site is unavailable") : name + " is coming soon";
    const QString body =
        binance ? QStringLiteral("Binance.com blocks API access from Ambrel’s current server, so sync and "
                                 "chart capture are unavailable.")
                : QStringLiteral("This connection is not available yet. Choose Coinbase or MetaTrader to get "
                                 "started.");
    auto *dialog = new MessagePopup(this, title, body);
    // The popup is a child of the window and is destroyed with it if that happens during the wait;
    // the pointer then reads null and nothing is deleted twice. No line after the wait touches the
    // state, which may be gone too.
    QPointer<QDialog> guard(dialog);
    co_await runDialog(dialog);
    if (guard) guard->deleteLater();
}

// A field that is not set keeps the current value. The source is an optional inside an optional:
// not set keeps the source, while set to an empty one clears it and leads back to the picker.
void BrokerSetupState::updateStep(Change change)
{
    // Taken before the rebuild, because the animation starts from the size of the old page.
    const QSize previous = size();
    const bool wasShown = page_ != nullptr;
    if (change.source) source_ = *change.source;
    if (change.step) step_ = *change.step;
    if (change.targetEnvironment) targetEnvironment_ = *change.targetEnvironment;
    rebuild();
    if (wasShown) animateFrom(previous);
    // The button just clicked may be far down the old page, while the new one is read from its
    // heading.
    scrollToTop();
}

void BrokerSetupState::back()
{
    if (!source_) return;
    // From the done page the way leads to the picker and not to the last step, since the account
    // is already connected. Elsewhere it goes one step down and keeps the source: Coinbase step 2
    // returns to step 1.
    if (step_ == 0 || onDoneStep())
        updateStep({std::optional<QString>(), 0, std::nullopt});
    else
        updateStep({std::nullopt, step_ - 1, std::nullopt});
}

void BrokerSetupState::rebuild()
{
    // The page may be rebuilt from a click inside it: it goes once the event has returned.
    retireLayoutItems(column_);
    page_ = source_ ? guide() : picker();
    column_->addWidget(page_);
    // Also needed for the first page, which the constructor builds without animateFrom().
    setMaximumWidth(source_ ? kGuideWidth : kPickerWidth);
}

void BrokerSetupState::animateFrom(QSize previous)
{
    // An animation still running from the previous step would go on writing its own sizes over the
    // limits set below.
    resize_->stop();
    // With reduced motion, a hidden state or no earlier size there is nothing to animate, so the
    // final limits are set at once.
    if (reducedMotion() || !isVisible() || previous.isEmpty()) {
        setMaximumSize(source_ ? kGuideWidth : kPickerWidth, QWIDGETSIZE_MAX);
        return;
    }
    const int available = parentWidget() ? parentWidget()->width() : previous.width();
    // The target is the width the page can really get. A wider end value would spend part of the
    // animation on growth that nobody sees.
    const int width = std::min(source_ ? kGuideWidth : kPickerWidth, available);
    // Makes the column take in the page that was just added before its height is asked for.
    column_->activate();
    // The texts wrap, so the height has to be asked for at the target width and not at the present
    // one.
    const int height = column_->hasHeightForWidth() ? column_->totalHeightForWidth(width)
                                                    : column_->totalSizeHint().height();
    resize_->setStartValue(previous);
    resize_->setEndValue(QSize(width, std::max(height, 1)));
    // Holds the old size until the first step of the animation, so that the new page does not
    // flash up at full size.
    setMaximumSize(previous);
    resize_->start();
}

// Looks for the nearest scroll area around the state, because the state does not know where it was
// placed. Without one nothing happens.
void BrokerSetupState::scrollToTop()
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            scroll->verticalScrollBar()->setValue(0);
            return;
        }
    }
}

QWidget *BrokerSetupState::picker()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("brokerSetupPicker"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto *header = new QWidget(page);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new JournalMark(36, header));
    row->addWidget(textLine(QStringLiteral("Ambrel"), 20, QFont::Bold, PaletteRole::ink, header));
    row->addStretch();
    row->addWidget(makePage(SharedPage::accountMenu, controller_, header));
    column->addWidget(header);

    column->addWidget(new SetupPill(QStringLiteral("LET’S CONNECT YOUR BROKER"), PaletteRole::accent, page),
                      0, Qt::AlignLeft);
    auto *heading = new StyledText(QStringLiteral("Where do you trade?"), TextRole::headlineMedium, page);
    heading->setObjectName(QStringLiteral("pickerHeading"));
    column->addWidget(heading);
    auto *line = new StyledText(QStringLiteral("Choose your broker. We’ll take it from here."),
                                TextRole::bodyMedium, page);
    setTone(line, PaletteRole::muted);
    column->addWidget(line);

    auto *grid = new BrokerTileGrid(page);
    const QPointer<BrokerSetupState> self(this);
    for (const BrokerSource &source : brokerSources()) {
        auto *tile =
            new BrokerTile(source.id, source.name, source.subtitle, source.available, [self, source] {
                if (!self) return;
                // A click handler cannot wait for a dialog, so the notice runs as a detached task.
                // The guide opens directly, replacing the page that holds this tile.
                if (source.available)
                    self->choose(source.id);
                else
                    startDetached(comingSoonOf(self, source.name));
            });
        tile->setObjectName(QStringLiteral("brokerTile-") + source.id);
        grid->addTile(tile);
    }
    column->addWidget(grid);
    column->addWidget(
        new TradeFileOptions([self](bool mt5Report) { startDetached(importOf(self, mt5Report)); }, page));
    return page;
}

QWidget *BrokerSetupState::guideHeader(const QString &terminalName)
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const bool toPicker = step_ == 0 || onDoneStep();
    auto *back = textButton(toPicker ? QStringLiteral("All brokers") : QStringLiteral("Back"),
                            QStringLiteral("arrow_back"), QStringLiteral("brokerSetupBack"));
    const QPointer<BrokerSetupState> self(this);
    // Whether this page was built for the done step decides, not the step at the time of the click.
    const bool builtForDone = onDoneStep();
    // A click can still reach an old page after the state has moved on. The captured flag makes a
    // button labelled "All brokers" on the done page lead there regardless of the present step.
    connect(back, &QPushButton::clicked, this, [self, builtForDone] {
        if (!self) return;
        if (builtForDone)
            self->updateStep({std::optional<QString>(), 0, std::nullopt});
        else
            self->back();
    });
    row->addWidget(back);
    // Relies on a chosen source, which holds because rebuild() calls guide() only then.
    row->addWidget(new BrokerMark(*source_, 30, header));
    row->addWidget(textLine(terminalName, 15, QFont::DemiBold, PaletteRole::ink, header));
    row->addStretch();
    return header;
}

QWidget *BrokerSetupState::progress(const QStringList &labels)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("brokerSetupProgress"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (int index = 0; index < labels.size(); ++index) {
        auto *segment = new QWidget(bar);
        auto *column = new QVBoxLayout(segment);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        // Bars up to and including the current step take the accent colour, while only the current
        // label is in full ink. In step 1 of "Create key", "Permissions", "Connect" the first two
        // bars are coloured and "Permissions" stands out.
        column->addWidget(new ProgressSegment(index <= step_, segment));
        auto *label =
            textLine(QString::number(index + 1) + QStringLiteral("  ") + labels[index], 11, QFont::Normal,
                     index == step_ ? PaletteRole::ink : PaletteRole::muted, segment);
        label->setObjectName(QStringLiteral("progressLabel"));
        column->addWidget(label);
        row->addWidget(segment, 1);
    }
    return bar;
}

QWidget *BrokerSetupState::guide()
{
    const bool metaTrader = isMetaTrader(source_);
    // The source must be set before this is called; it is read here without a test.
    const bool mt4 = *source_ == kMt4;
    const QString terminal = mt4 ? QStringLiteral("MetaTrader 4") : QStringLiteral("MetaTrader 5");
    const QString shortName = mt4 ? QStringLiteral("MT4") : QStringLiteral("MT5");

    QString title;
    QString subtitle;
    if (!metaTrader) {
        static const std::array<std::pair<const char *, const char *>, 4> coinbase{{
            {"Create your key", "Open Coinbase and create a secret API key."},
            {"Choose read-only access", "View only. Keep trading and transfers off."},
            {"Add your key", "Choose the JSON file you downloaded."},
            {"You’re connected", "Your history will appear after the first sync."},
        }};
        // The index is the step, with entry 3 for the done page; the clamp keeps it inside the
        // four entries.
        const auto &texts = coinbase[std::clamp(step_, 0, 3)];
        // The literals hold typographic apostrophes, which a Latin-1 conversion would garble.
        title = QString::fromUtf8(texts.first);
        subtitle = QString::fromUtf8(texts.second);
    } else if (step_ == 0) {
        title = QStringLiteral("Sign in to ") + terminal;
        subtitle = QStringLiteral("Use the MT5 desktop app on this computer.");
    } else if (step_ == 1) {
        title = QStringLiteral("Find your trading account");
        subtitle = QStringLiteral("Ambrel reads the account already open in MT5.");
    } else {
        title = QStringLiteral("Your account is linked");
        subtitle = QStringLiteral("Your history will appear after the first sync.");
    }

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("brokerSetupGuide"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(guideHeader(metaTrader ? terminal : QStringLiteral("Coinbase")));
    // The done step lies past the last label, so the bar is left out there.
    if (!onDoneStep()) {
        column->addWidget(
            progress(metaTrader ? QStringList{QStringLiteral("Open ") + shortName, QStringLiteral("Connect")}
                                : QStringList{QStringLiteral("Create key"), QStringLiteral("Permissions"),
                                              QStringLiteral("Connect")}));
    }

    auto *card = new QWidget;
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(12);
    auto *heading = new StyledText(title, TextRole::headlineMedium, card);
    heading->setObjectName(QStringLiteral("stepTitle"));
    cardColumn->addWidget(heading);
    auto *muted = new StyledText(subtitle, TextRole::bodyMedium, card);
    muted->setObjectName(QStringLiteral("stepSubtitle"));
    setTone(muted, PaletteRole::muted);
    cardColumn->addWidget(muted);
    // The body is built from the same source and step as the title above, so the two chains of
    // conditions must be changed together.
    cardColumn->addWidget(stepBody());
    auto *glass = new Glass(card, QMargins(16, 16, 16, 16), page);
    glass->setObjectName(QStringLiteral("stepCard"));
    column->addWidget(glass);

    auto *footnote = textLine(metaTrader ? QStringLiteral("No MT5 password shared with Ambrel")
                                         : QStringLiteral("Read-only access · No trading or withdrawals"),
                              11, QFont::Normal, PaletteRole::muted, page);
    footnote->setObjectName(QStringLiteral("guideFootnote"));
    footnote->setAlignment(Qt::AlignHCenter);
    column->addWidget(footnote);
    return page;
}

QWidget *BrokerSetupState::stepBody()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);
    const QPointer<BrokerSetupState> self(this);
    const QPointer<QWidget> context(this);
    const bool metaTrader = isMetaTrader(source_);
    const bool mt4 = *source_ == kMt4;
    const QString shortName = mt4 ? QStringLiteral("MT4") : QStringLiteral("MT5");
    // Makes a click handler for a fixed target step instead of "one further", so a second click on
    // the same button cannot skip a step.
    auto forward = [self](int step) {
        return [self, step] {
            if (self) self->updateStep({std::nullopt, step, std::nullopt});
        };
    };

    // Must be tested first. The Coinbase branch without a step number and the final else would
    // otherwise catch the done step as well and show the connection form again.
    if (onDoneStep()) {
        column->addWidget(new BrokerGuidePicture(QStringLiteral("done"), body));
        if (metaTrader) {
            auto *line = textLine(QStringLiteral("Keep Ambrel and MT5 open and online to sync."), 12,
                                  QFont::Normal, PaletteRole::muted, body);
            line->setAlignment(Qt::AlignHCenter);
            column->addWidget(line);
        }
        auto *open = filledButton(QStringLiteral("Open my journal"), QStringLiteral("arrow_forward"),
                                  QStringLiteral("openMyJournal"));
        // Puts the arrow behind the text instead of in front of it.
        open->setLayoutDirection(Qt::RightToLeft);
        connect(open, &QPushButton::clicked, this, [self] { startDetached(finishOf(self)); });
        column->addWidget(open, 0, Qt::AlignHCenter);
        return body;
    }

    if (!metaTrader && step_ == 0) {
        column->addWidget(new BrokerGuidePicture(QStringLiteral("coinbase-create"), body));
        auto *open = filledButton(QStringLiteral("Open Coinbase"), QStringLiteral("open_in_new"),
                                  QStringLiteral("openCoinbase"));
        connect(open, &QPushButton::clicked, this,
                [context] { startDetached(linkOf(context, builtInExchangeKeyPortalUrl())); });
        column->addWidget(open, 0, Qt::AlignLeft);
        auto *next =
            textButton(QStringLiteral("I’m on the key settings →"), QString(), QStringLiteral("stepForward"));
        connect(next, &QPushButton::clicked, this, forward(1));
        column->addWidget(next, 0, Qt::AlignLeft);
    } else if (!metaTrader && step_ == 1) {
        column->addWidget(new BrokerGuidePicture(QStringLiteral("coinbase-permissions"), body));
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        row->addStretch();
        row->addWidget(
            textLine(QStringLiteral("IP allowlist:"), 13, QFont::Normal, PaletteRole::muted, body));
        // The button shows the very address it copies: its text and copyServerIp() read the same
        // function.
        auto *copy = textButton(builtInServiceOutgoingIp(), QStringLiteral("content_copy"),
                                QStringLiteral("copyServerIp"));
        connect(copy, &QPushButton::clicked, this, [self] {
            if (self) self->copyServerIp();
        });
        row->addWidget(copy);
        row->addStretch();
        column->addLayout(row);
        auto *next = filledButton(QStringLiteral("I’ve downloaded the JSON →"), QString(),
                                  QStringLiteral("stepForward"));
        connect(next, &QPushButton::clicked, this, forward(2));
        column->addWidget(next, 0, Qt::AlignLeft);
    } else if (!metaTrader) {
        column->addWidget(new BrokerGuidePicture(QStringLiteral("coinbase-file"), body));
        ConnectionsOptions options;
        options.startWithKeyForm = true;
        options.compact = true;
        // This step has no button to go forward; the form's report of a connection moves the guide
        // on. The pointer is tested because that report may come after the state is gone.
        options.onConnected = [self] {
            if (self) self->coinbaseConnected();
        };
        column->addWidget(new ConnectionsScreen(controller_, std::move(options)));
    } else if (step_ == 0) {
        if (mt4)
            column->addWidget(new CaptureSetupPicture(true, body));
        else
            column->addWidget(new BrokerGuidePicture(QStringLiteral("mt5-login"), body));
        auto *next = filledButton(shortName + QStringLiteral(" is signed in →"), QString(),
                                  QStringLiteral("stepForward"));
        connect(next, &QPushButton::clicked, this, forward(1));
        column->addWidget(next, 0, Qt::AlignLeft);
        if (!mt4) {
            auto *help = textButton(QStringLiteral("Need help signing in to MT5?"), QString(),
                                    QStringLiteral("mt5SignInHelp"));
            connect(help, &QPushButton::clicked, this,
                    [context] { startDetached(linkOf(context, builtInTerminalSignInHelpUrl())); });
            column->addWidget(help, 0, Qt::AlignLeft);
        }
    } else {
        // The sync panel says for itself that this build reads no terminal and keeps detection off.
        column->addWidget(
            new Mt5AutoPanel(controller_, true, mt4, std::nullopt, [self](TerminalAccount account) {
                // As with Coinbase, the result and not a button leads to the done page.
                if (self) self->terminalConnected(account);
            }));
    }
    return body;
}

void BrokerSetupState::copyServerIp()
{
    QGuiApplication::clipboard()->setText(builtInServiceOutgoingIp());
    // The text is on the clipboard by now; only the message is left out when the state is hidden
    // or no snack bar is found.
    if (!isVisible()) return;
    if (SnackBar *bar = SnackBar::of(this)) bar->showMessage(QStringLiteral("Server IP copied"));
}

void BrokerSetupState::coinbaseConnected()
{
    if (!isVisible() || *source_ != kCoinbase) return;
    // Step 3 is the done step of Coinbase. The environment is stored now and used when finish()
    // opens the journal.
    updateStep({std::nullopt, 3, QStringLiteral("live")});
}

void BrokerSetupState::terminalConnected(const TerminalAccount &account)
{
    // Detection takes time, so its result may arrive when the user has hidden the screen or gone
    // back to the picker; it is then dropped instead of pulling the guide forward.
    if (!isVisible() || !isMetaTrader(source_)) return;
    // Step 2 is the done step of MetaTrader. An account in real trade mode opens the live journal
    // later, any other the paper one.
    updateStep(
        {std::nullopt, 2, isRealTradeMode(account) ? QStringLiteral("live") : QStringLiteral("paper")});
}

QCoro::Task<> BrokerSetupState::importHistory(bool mt5Report)
{
    const QPointer<BrokerSetupState> self(this);
    JournalController *controller = &controller_;
    // The CSV import works in the paper environment, which has to be selected before its screen is
    // made. For a report the environment stays as it is at this point.
    if (!mt5Report) co_await controller->selectEnvironment(QStringLiteral("paper"));
    // The screen may have closed or the user signed out during the wait. The pointer is tested
    // first, since nothing of the state may be used once it is gone.
    if (!self || !controller->session().isSignedIn()) co_return;
    QWidget *screen = mt5Report ? static_cast<QWidget *>(new Metatrader5Screen(*controller, true))
                                : static_cast<QWidget *>(new ImportScreen(*controller));
    const QString title =
        mt5Report ? QStringLiteral("Import MT5 report") : QStringLiteral("Import TradingView CSV");
    co_await openWorkspacePanel(this, title, screen, controller);
    // Goes on to the journal only when the state is still in view, the user signed in and a
    // journal source present. Without a finish callback, as in the workspace panel, the setup
    // stays open after an import.
    if (!self || !self->isVisible() || !controller->session().isSignedIn() ||
        !controller->hasJournalSource() || !onFinish_)
        co_return;
    // A report import may have switched the environment; the journal opens where it went.
    targetEnvironment_ = controller->journalData().environment();
    co_await finish();
}

QCoro::Task<> BrokerSetupState::finish()
{
    const QPointer<BrokerSetupState> self(this);
    JournalController *controller = &controller_;
    // A copy in the coroutine's frame, so that the value stays valid and unchanged through the
    // wait even if the state changes or goes.
    const QString environment = targetEnvironment_;
    co_await controller->selectEnvironment(environment);
    // Checked again because the environment change is a wait of its own.
    if (!self || !controller->session().isSignedIn()) co_return;
    scrollToTop();
    // The callback leaves the next view to the owner; without one the setup sits in a workspace
    // panel and closes it.
    if (onFinish_)
        onFinish_();
    else
        closeWorkspacePanel(this);
}

// ---------------------------------------------------------------------------------------------
// Screen

BrokerSetupScreen::BrokerSetupScreen(JournalController &controller, std::function<void()> onFinish,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("brokerSetupScreen"));
    new PageStorage(*this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    state_ = new BrokerSetupState(controller, std::move(onFinish), this);
    // Centred, at most as wide as the page allows, and growing and shrinking from the top.
    row->addStretch();
    // Stretch 1 against 0 of the two spacers: the state grows to its maximum width first, and just
    // the remaining space is shared between the sides.
    row->addWidget(state_, 1, Qt::AlignTop);
    row->addStretch();
}

QWidget *firstRunBrokerSetup(JournalController &controller, std::function<void()> onFinish)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("brokerSetupScroll"));
    // Not a tab stop of its own, which would show no ring.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Lets the content follow the width of the viewport, which the tile grid needs to switch
    // between two and three columns.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new BrokerSetupScreen(controller, std::move(onFinish)));
    // The scroll area now owns the content. It is itself returned without a parent, so the caller
    // has to take it over. This is also the area that scrollToTop() finds.
    scroll->setWidget(inner);
    return scroll;
}

QCoro::Task<> openBrokerSetupPanel(QWidget *context, JournalController *controller, QString title)
{
    // No finish callback is passed, so "Open my journal" ends by closing this panel.
    auto *screen = new BrokerSetupScreen(*controller);
    co_await openWorkspacePanel(context, std::move(title), screen, controller);
}

} // namespace ambrel
