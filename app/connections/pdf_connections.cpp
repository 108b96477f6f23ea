/*
 * Builds the connections page: an Accounts tab with a list and the chosen account's details, an
 * Imports tab, a Data tools tab, and one sub-view that takes the place of whichever tab is open.
 * Changes to the session, the journal data, the tab, the selection or the sub-view all run through
 * refreshView(), which reads the accounts again and then updates list, details and visible body
 * from them. arrange() separately decides the geometry, from the page's width and from whether a
 * view around it already scrolls. The constructor has to build every body before the first
 * arrange() and refreshView(), since both reach into all of them.
 */
#include "connections/pdf_connections.h"

#include "auth/policy_panel.h"
#include "connections/activity_screen.h"
#include "connections/broker_mark.h"
#include "connections/broker_setup_screen.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/trade_file_options.h"
#include "core/formatting.h"
#include "core/trade_records.h"
#include "journal/device_storage_panel.h"
#include "ui/divider.h"
#include "ui/empty_panel.h"
#include "ui/feature_parts.h"
#include "ui/focus_ring.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/list_row.h"
#include "ui/notice.h"
#include "ui/page_factory.h"
#include "ui/page_storage.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"
#include "ui/workspace_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {

// A body that scrolls within the page's height or, where the page has none (inside a scrolling
// panel), grows with its content and leaves the scrolling to the view around it.
class BodyScroll : public QScrollArea {
public:
    // Takes ownership of `content` through setWidget() and watches its events, so that a change in
    // its layout can reach the layout around this view. Starts in the mode that scrolls by itself;
    // arrange() switches it later.
    explicit BodyScroll(QWidget *content, QWidget *parent = nullptr) : QScrollArea(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setWidget(content);
        content->installEventFilter(this);
        setFitsContent(false);
    }

    // With `fits` the Fixed policy turns sizeHint() into the actual height and the bar goes away.
    // insideScrollingView() relies on that switched-off bar to tell a fitting body from one that
    // really scrolls.
    void setFitsContent(bool fits)
    {
        fits_ = fits;
        setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, fits ? QSizePolicy::Fixed : QSizePolicy::Expanding);
        // An offset left from the scrolling mode would keep the top of the content out of view
        // with no bar to bring it back.
        if (fits) verticalScrollBar()->setValue(0);
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        // Qt caps a scroll area's own hint at a modest size, so the fitting mode replaces its
        // height with the content's and keeps only the width.
        const QSize hint = QScrollArea::sizeHint();
        return fits_ ? QSize(hint.width(), contentHeight()) : hint;
    }

    // Gives the same height as sizeHint(), so that a layout short of space does not squeeze a body
    // that has no scroll bar to make up for it.
    QSize minimumSizeHint() const override
    {
        const QSize hint = QScrollArea::minimumSizeHint();
        return fits_ ? QSize(hint.width(), contentHeight()) : hint;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The surrounding layout caches the size hint. When the content asks for a new layout its
        // height may have changed, and updateGeometry() makes the outer layout ask again.
        if (fits_ && watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // Wrapped text makes the content's height follow the width.
        if (fits_ && height() != contentHeight()) updateGeometry();
    }

private:
    // The height the content needs at the viewport's present width, or 0 without content. The
    // width is kept at 1 or more, because the viewport may still be 0 wide before the first
    // layout. Content without a height for its width answers with its plain size hint.
    int contentHeight() const
    {
        const QWidget *content = widget();
        if (!content) return 0;
        const int width = std::max(1, viewport()->width());
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    }

    // True while a view around the page does the scrolling; arrange() sets it to the opposite of
    // `bounded`.
    bool fits_ = false;
};

namespace {

// A scroll view of its own inside the page whose content keeps to the top.
QScrollArea *plainScroll(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area becomes the owner of `content`, which callers create without a parent.
    scroll->setWidget(content);
    return scroll;
}

// Installs the new layout on `widget` itself, so call it once for a widget: Qt refuses a second
// layout on a widget that already has one.
QVBoxLayout *columnOf(QWidget *widget, int spacing)
{
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Whether a view around `widget` scrolls vertically, so that the page has no height of its own.
bool insideScrollingView(const QWidget *widget)
{
    // Starts at the parent, so the page's own scroll views never count. The walk goes up to the
    // window and stops at the first area that qualifies.
    for (const QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        // An area whose vertical bar is switched off is passed over, as a BodyScroll that fits its
        // content is; the view that does the scrolling is then looked for further up.
        const auto *area = qobject_cast<const QScrollArea *>(parent);
        if (area && area->widgetResizable() && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            return true;
    }
    return false;
}

// removeWidget() does nothing on a layout that does not hold the widget, so the caller can name
// every possible holder without knowing the present one. The widget itself is neither deleted nor
// hidden here.
void takeOut(QWidget *widget, std::initializer_list<QVBoxLayout *> layouts)
{
    for (QVBoxLayout *layout : layouts)
        layout->removeWidget(widget);
}

} // namespace

// ---- ConnectionsAccountRow

ConnectionsAccountRow::ConnectionsAccountRow(const QString &id, const QString &name, const QString &provider,
                                             const QString &environment, QWidget *parent)
    : QToolButton(parent), id_(id), mark_(PdfConnectionsState::listMark(provider))
{
    setObjectName(QStringLiteral("connectionsAccountRow"));
    // An auto-raised tool button repaints when the pointer enters or leaves, which keeps the hover
    // fill in paintEvent() current.
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // Not Fixed: a fixed height is the one-line hint, and would cut a name that wraps.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes the layout around the row ask heightForWidth(), so a name that takes two lines gets a
    // taller row.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(10);
    row->addWidget(new BrokerMark(mark_, PdfConnectionsState::kMarkSize, this), 0, Qt::AlignVCenter);
    auto *textsBox = new QWidget(this);
    auto *texts = new QVBoxLayout(textsBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *title = new StyledText(name, TextRole::bodySmall, this);
    title->setFont(appFont(13 * textScaleFactor(), QFont::DemiBold));
    // A longer name stops at two lines, which bounds the height of a row in the narrow list.
    title->setMaxLines(2);
    title->setObjectName(QStringLiteral("accountRowName"));
    name_ = title;
    texts->addWidget(title);
    auto *line =
        new StyledText(PdfConnectionsState::accountLine(environment, provider), TextRole::bodySmall, this);
    line->setObjectName(QStringLiteral("accountRowLine"));
    setTone(line, PaletteRole::muted);
    line_ = line;
    texts->addWidget(line);
    // Centred as a widget, not as a layout: an aligned layout gets its one-line hint's height and
    // would cut a name that wraps, where an aligned widget gets its height for its width.
    row->addWidget(textsBox, 1, Qt::AlignVCenter);
    // The button has no text of its own, only child labels, so assistive tools need the name set
    // explicitly.
    setAccessibleName(name);
}

// Read back from the label, so the row keeps no second copy that could differ from what it shows.
QString ConnectionsAccountRow::name() const
{
    return name_->text();
}

QString ConnectionsAccountRow::line() const
{
    return line_->text();
}

QString ConnectionsAccountRow::mark() const
{
    return mark_;
}

// QToolButton knows only its own icon and text, and neither is set here. The height therefore
// comes from the row's layout, margins included, as do the two hints below.
int ConnectionsAccountRow::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

QSize ConnectionsAccountRow::sizeHint() const
{
    return layout()->totalSizeHint();
}

QSize ConnectionsAccountRow::minimumSizeHint() const
{
    return layout()->totalMinimumSize();
}

// rebuildList() calls this for each row on every refresh; the early return keeps rows whose state
// did not change from repainting.
void ConnectionsAccountRow::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    // The highlight is only painted, so the description carries the same fact to assistive tools.
    setAccessibleDescription(highlighted ? QStringLiteral("Shown") : QString());
    update();
}

// Paints the background entirely by itself, without calling QToolButton's version, so no style
// frame appears. The mark and the texts are child widgets and draw themselves on top.
void ConnectionsAccountRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = AppPalette::of(this);
    // Half a pixel inwards on each side puts the 1-pixel outline on pixel centres: a row 200 wide
    // is outlined from 0.5 to 199.5, which stays sharp and inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The shown account's look wins over hovering, so pointing at that row does not change it.
    if (highlighted_) {
        painter.setPen(QPen(blend(palette.accent(), palette.surface(), 0.45), 1));
        painter.setBrush(blend(palette.accent(), palette.surface(), 0.12));
        painter.drawRoundedRect(bounds, 8, 8);
    } else if (underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.fill());
        painter.drawRoundedRect(bounds, 8, 8);
    }
    // Drawn last, so that neither fill covers it.
    paintFocusRing(painter, *this, bounds, 8);
}

// ---- PdfConnectionsState

PdfConnectionsState::PdfConnectionsState(JournalController &controller, std::optional<QString> accountId,
                                         QWidget *parent)
    : QWidget(parent), controller_(controller), selectedAccountId_(std::move(accountId))
{
    setObjectName(QStringLiteral("pdfConnections"));
    // The trade-file choice keeps its open state here, across sub-views and tab changes.
    new PageStorage(*this);
    auto *column = columnOf(this, 16);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(12);
    // The callbacks below hold this guarded pointer instead of `this`, because the widgets and
    // screens that call them may outlive the page for a moment; after its destruction they do
    // nothing.
    const QPointer<PdfConnectionsState> self(this);
    tabs_ =
        new PdfPills({QStringLiteral("Accounts"), QStringLiteral("Imports"), QStringLiteral("Data tools")},
                     tab_, [self](int index) {
                         if (self) self->setTab(index);
                     });
    tabs_->setObjectName(QStringLiteral("connectionsTabs"));
    bar->addWidget(tabs_);
    bar->addStretch();
    addAccount_ = featureButton(QStringLiteral("Add account"), QStringLiteral("addAccount"),
                                ButtonVariant::filled, this);
    addAccount_->setIcon(filledButtonIcon(QStringLiteral("add")));
    connect(addAccount_, &QPushButton::clicked, this, [self] {
        if (!self) return;
        // The wizard is created anew for each press and has no parent until open() puts it into
        // the sub-view's layout. Its callback closes the sub-view, which returns to the tab that
        // was open before.
        self->open(QStringLiteral("Connect account"), new BrokerSetupScreen(self->controller_, [self] {
                       if (self) self->closeSubview();
                   }));
    });
    bar->addWidget(addAccount_);
    column->addLayout(bar);

    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    column->addLayout(bodyLayout_, 1);

    // The Accounts tab.
    accountsBody_ = new QWidget(this);
    accountsBody_->setObjectName(QStringLiteral("connectionsAccounts"));
    auto *accountsColumn = columnOf(accountsBody_, 0);
    auto *side = new QWidget(accountsBody_);
    side->setObjectName(QStringLiteral("connectionsSideBySide"));
    sideLayout_ = new QHBoxLayout(side);
    sideLayout_->setContentsMargins(0, 0, 0, 0);
    sideLayout_->setSpacing(kGap);
    auto *listContent = new QWidget;
    listHolder_ = columnOf(listContent, 0);
    // This stretch has to stay last. arrange() inserts the panel at index 0, above it, and so the
    // panel keeps to the top of the scroll view. The other two holders work the same way.
    listHolder_->addStretch();
    listScroll_ = plainScroll(listContent, side);
    listScroll_->setObjectName(QStringLiteral("accountListScroll"));
    listScroll_->setFixedWidth(kListWidth);
    listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *detailsContent = new QWidget;
    detailsHolder_ = columnOf(detailsContent, 0);
    detailsHolder_->addStretch();
    detailsScroll_ = plainScroll(detailsContent, side);
    detailsScroll_->setObjectName(QStringLiteral("accountDetailsScroll"));
    sideLayout_->addWidget(listScroll_);
    sideLayout_->addWidget(detailsScroll_, 1);
    accountsColumn->addWidget(side, 1);
    // The narrow arrangement: both panels one below the other in a single scroll view, where the
    // wide one gives each panel a scroll view of its own.
    auto *stackedContent = new QWidget;
    stackedHolder_ = columnOf(stackedContent, kGap);
    stackedHolder_->addStretch();
    stackedScroll_ = new BodyScroll(stackedContent, accountsBody_);
    stackedScroll_->setObjectName(QStringLiteral("accountsScroll"));
    accountsColumn->addWidget(stackedScroll_, 1);

    // The two panels belong to no arrangement yet; arrange() below places them for the first time
    // and moves them between the holders from then on.
    auto *listContentPanel = new QWidget;
    rows_ = columnOf(listContentPanel, 4);
    listPanel_ = new Glass(listContentPanel, QMargins(8, 8, 8, 8));
    listPanel_->setObjectName(QStringLiteral("accountList"));
    auto *detailsContentPanel = new QWidget;
    // The returned layout is not stored: rebuildDetails() gets at it again through
    // detailsPanel_->child()->layout().
    columnOf(detailsContentPanel, 0);
    detailsPanel_ = new Glass(detailsContentPanel);
    detailsPanel_->setObjectName(QStringLiteral("accountDetails"));
    bodyLayout_->addWidget(accountsBody_, 1);

    // The bodies for imports, tools and sub-view are built once and stay alive; showBody() only
    // shows and hides them.
    importsBody_ = new BodyScroll(buildImports(), this);
    importsBody_->setObjectName(QStringLiteral("connectionsImports"));
    bodyLayout_->addWidget(importsBody_, 1);
    toolsBody_ = new BodyScroll(buildDataTools(), this);
    toolsBody_->setObjectName(QStringLiteral("connectionsDataTools"));
    bodyLayout_->addWidget(toolsBody_, 1);
    subviewBody_ = new BodyScroll(buildSubviewPanel(), this);
    subviewBody_->setObjectName(QStringLiteral("connectionsSubview"));
    bodyLayout_->addWidget(subviewBody_, 1);
    // Takes the spare height when arrange() sets the bodies' stretch factors to 0, so that a
    // fitting body stays at the top.
    bodyLayout_->addStretch();

    // Forced, because the panels are in no holder yet and have to be placed whatever the flags
    // say.
    arrange(true);
    connect(&controller_.session(), &ControllerSession::changed, this, &PdfConnectionsState::refreshView);
    connect(&controller_.journalData(), &JournalData::changed, this, &PdfConnectionsState::refreshView);
    // The signals only tell of later changes, so the first fill is done by hand, after everything
    // it touches exists.
    refreshView();
}

// Clamps to the three tabs, so 5 becomes 2 and -1 becomes 0. closeSubview() also does the refresh,
// which is why none follows here; choosing the tab that is already open therefore still leaves a
// sub-view.
void PdfConnectionsState::setTab(int tab)
{
    tab_ = std::clamp(tab, 0, 2);
    closeSubview();
}

// The id is not checked here. If it is not among the listed accounts, shownAccount() falls back to
// the first one.
void PdfConnectionsState::selectAccount(const QString &id)
{
    selectedAccountId_ = id;
    refreshView();
}

// The id is stored first, since setTab() refreshes at once and would otherwise build the details
// of the previous account.
void PdfConnectionsState::showAccount(const QString &id)
{
    selectedAccountId_ = id;
    setTab(accountsTab);
}

// Replaces any sub-view already open; there is no stack, so Back leads to the tab and not to the
// earlier sub-view. `view` may come without a parent, as adding it to the slot's layout gives it
// one. tab_ stays as it is, which is how closeSubview() finds its way back.
void PdfConnectionsState::open(const QString &title, QWidget *view)
{
    // Often opened from inside the view it replaces (a sub-view's own button).
    retireWidget(subview_);
    subview_ = view;
    subviewTitle_ = title;
    subviewLabel_->setText(title);
    subviewSlot_->addWidget(view);
    view->show();
    // One scroll view serves every sub-view, so the offset of the previous one has to be reset.
    subviewBody_->verticalScrollBar()->setValue(0);
    refreshView();
}

// Also runs from setTab() when no sub-view is open. subview_ has to be null before refreshView(),
// because showBody() decides by it.
void PdfConnectionsState::closeSubview()
{
    // Later: Back may be pressed from inside the view that goes, and the wizard finishes from its own button.
    retireWidget(subview_);
    subview_ = nullptr;
    subviewTitle_.clear();
    subviewLabel_->clear();
    refreshView();
}

// Null only when no account is listed. With "b" selected and only "a" and "c" listed, the answer
// is "a". The selection itself is kept, so "b" is shown again once it is listed again, for example
// after the environment changes back.
const boost::json::object *PdfConnectionsState::shownAccount() const
{
    if (listed_.empty()) return nullptr;
    if (selectedAccountId_) {
        for (const boost::json::object *account : listed_)
            if (textUnder(*account, "id") == *selectedAccountId_) return account;
    }
    return listed_.front();
}

// Only "metatrader5" is shortened; "metatrader4" passes through unchanged here, unlike in
// headingMark().
QString PdfConnectionsState::listMark(const QString &provider)
{
    return provider == QStringLiteral("metatrader5") ? QStringLiteral("mt5") : provider;
}

// The mark beside the details heading, with short names for both MetaTrader providers.
QString PdfConnectionsState::headingMark(const QString &provider)
{
    if (provider == QStringLiteral("metatrader5")) return QStringLiteral("mt5");
    if (provider == QStringLiteral("metatrader4")) return QStringLiteral("mt4");
    return provider;
}

// A TradingView account is filled from files, so it names the way in and not the provider. For the
// others labelText() makes the text, with "metatrader5" shortened first.
QString PdfConnectionsState::sourceText(const QString &provider)
{
    if (provider == QStringLiteral("tradingview")) return QStringLiteral("File import");
    return labelText(provider == QStringLiteral("metatrader5") ? QStringLiteral("mt5") : provider);
}

// The environment goes in as stored, without labelText(): "live" with "tradingview" gives "live /
// File import".
QString PdfConnectionsState::accountLine(const QString &environment, const QString &provider)
{
    return environment + QStringLiteral(" / ") + sourceText(provider);
}

void PdfConnectionsState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The top-level window is known for certain only once the page is shown. Installing the filter
    // again on a later show does not double it, as Qt keeps one entry for each filter object.
    if (QWidget *window = this->window(); window && window != this) window->installEventFilter(this);
    arrange();
}

// The new width may cross kSideBySideFrom; otherwise arrange() returns early.
void PdfConnectionsState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

bool PdfConnectionsState::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A new parent can put the page into a scrolling view or take it out of one. A hidden page
    // needs nothing here, since showEvent() arranges it when it appears.
    if (event->type() == QEvent::ParentChange && isVisible()) arrange();
    return handled;
}

// Checking against the present window() ignores a former window that still has the filter. The
// window's events are only observed and go on to the base class.
bool PdfConnectionsState::eventFilter(QObject *watched, QEvent *event)
{
    // Without a height of its own the side-by-side views follow the window's height.
    if (watched == window() && event->type() == QEvent::Resize && !bounded_) arrange();
    return QWidget::eventFilter(watched, event);
}

// The order matters: readAccounts() fills listed_, from which the list and the details are then
// built. `changed` comes last, so that listeners find the page already up to date.
void PdfConnectionsState::refreshView()
{
    readAccounts();
    rebuildList();
    rebuildDetails();
    tabs_->setSelected(tab_);
    showBody();
    Q_EMIT changed();
}

void PdfConnectionsState::readAccounts()
{
    accounts_ = controller_.journalData().accounts();
    // Refilled at the start of each refresh, with only the accounts whose environment equals the
    // journal's current one. An account of another environment is neither shown nor selectable.
    listed_.clear();
    const QString environment = controller_.journalData().environment();
    for (const boost::json::object *account : accounts_)
        if (textUnder(*account, "environment") == environment) listed_.push_back(account);
}

// Rows are rebuilt only when a text they show, an id or the order has changed, so an ordinary
// refresh leaves the existing row widgets, and the keyboard focus on them, alone.
void PdfConnectionsState::rebuildList()
{
    QStringList signature;
    // The separator character keeps the fields apart: without it "ab" followed by "c" would give
    // the same signature as "a" followed by "bc".
    for (const boost::json::object *account : listed_)
        signature.append(QStringList{textUnder(*account, "id"), textUnder(*account, "name"),
                                     textUnder(*account, "provider"), textUnder(*account, "environment")}
                             .join(QChar(0x1f)));
    // The count covers the very first run without accounts: the new signature and the stored one
    // are then both empty and equal, and the "No accounts connected." text would never be added.
    if (signature != listSignature_ || rows_->count() == 0) {
        listSignature_ = signature;
        // A row's tap may be what led here.
        retireLayoutItems(rows_);
        if (listed_.empty()) {
            auto *empty = new StyledText(QStringLiteral("No accounts connected."), TextRole::bodyMedium);
            empty->setObjectName(QStringLiteral("noAccounts"));
            setTone(empty, PaletteRole::muted);
            empty->setContentsMargins(8, 8, 8, 8);
            rows_->addWidget(empty);
            empty->show();
        }
        const QPointer<PdfConnectionsState> self(this);
        for (const boost::json::object *account : listed_) {
            auto *row = new ConnectionsAccountRow(textUnder(*account, "id"), textUnder(*account, "name"),
                                                  textUnder(*account, "provider"),
                                                  textUnder(*account, "environment"));
            // The handler gets its own copy of the id, because neither the row nor the account
            // object has to exist any longer when selectAccount() refreshes the list.
            const QString id = row->accountId();
            connect(row, &QToolButton::clicked, this, [self, id] {
                if (self) self->selectAccount(id);
            });
            rows_->addWidget(row);
            row->show();
        }
    }
    // Done on every refresh, outside the check above, since selecting another account changes no
    // signature. The cast skips the text that stands in for an empty list.
    const boost::json::object *shown = shownAccount();
    const QString shownId = shown ? textUnder(*shown, "id") : QString();
    for (int index = 0; index < rows_->count(); ++index)
        if (auto *row = qobject_cast<ConnectionsAccountRow *>(rows_->itemAt(index)->widget()))
            row->setHighlighted(shown && row->accountId() == shownId);
}

void PdfConnectionsState::rebuildDetails()
{
    const boost::json::object *shown = shownAccount();
    // Id and provider together decide which embedded view is needed, as in
    // "account-details-7-coinbase". A changed name or environment is not part of the key and is
    // written into the existing labels. Without an account the key is empty, so the empty panel
    // also stays as it is.
    const QString key = shown ? QStringLiteral("account-details-") + textUnder(*shown, "id") +
                                    QStringLiteral("-") + textUnder(*shown, "provider")
                              : QString();
    if (details_ && key == detailsKey_) {
        // The same account: its texts may have changed, its embedded view stays.
        if (shown && detailsName_) detailsName_->setText(textUnder(*shown, "name"));
        if (shown && detailsEnvironment_)
            detailsEnvironment_->setText(labelText(textUnder(*shown, "environment")));
        return;
    }
    detailsKey_ = key;
    retireWidget(details_);
    // These point into the widget that has just been retired. They are cleared before
    // buildDetails() sets them again, and stay null when the empty panel is shown.
    detailsName_ = nullptr;
    detailsEnvironment_ = nullptr;
    accountView_ = nullptr;
    details_ = shown ? buildDetails(*shown)
                     : new EmptyPanel(QStringLiteral("link"), QStringLiteral("Connect your first account"),
                                      QStringLiteral("Choose a supported broker or import a trade file."));
    detailsPanel_->child()->layout()->addWidget(details_);
    details_->show();
    // Another account starts at the top.
    detailsScroll_->verticalScrollBar()->setValue(0);
}

// Besides returning the widget, this sets detailsName_, detailsEnvironment_ and accountView_,
// through which rebuildDetails() later updates the texts in place. The caller has to put the
// result into a layout, as it has no parent.
QWidget *PdfConnectionsState::buildDetails(const boost::json::object &account)
{
    const QString id = textUnder(account, "id");
    const QString provider = textUnder(account, "provider");
    auto *details = new QWidget;
    details->setObjectName(QStringLiteral("accountDetailsContent"));
    auto *column = columnOf(details, 16);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(14);
    auto *mark = new BrokerMark(headingMark(provider), kMarkSize, details);
    mark->setObjectName(QStringLiteral("accountDetailsMark"));
    heading->addWidget(mark, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    detailsName_ = new StyledText(textUnder(account, "name"), TextRole::headlineMedium, details);
    detailsName_->setObjectName(QStringLiteral("accountDetailsName"));
    texts->addWidget(detailsName_);
    detailsEnvironment_ =
        new StyledText(labelText(textUnder(account, "environment")), TextRole::bodyMedium, details);
    detailsEnvironment_->setObjectName(QStringLiteral("accountDetailsEnvironment"));
    setTone(detailsEnvironment_, PaletteRole::muted);
    texts->addWidget(detailsEnvironment_);
    heading->addLayout(texts, 1);
    heading->setAlignment(texts, Qt::AlignVCenter);
    column->addLayout(heading);
    accountView_ = buildProviderView(id, provider);
    column->addWidget(accountView_);
    return details;
}

// MetaTrader and Coinbase accounts get the panel or screen of their own, narrowed by `id`. Any
// other provider, such as "tradingview", gets the notice and a button that opens the file import
// as a sub-view.
QWidget *PdfConnectionsState::buildProviderView(const QString &id, const QString &provider)
{
    if (provider == QStringLiteral("metatrader5") || provider == QStringLiteral("metatrader4"))
        return new Mt5AutoPanel(controller_, false, provider == QStringLiteral("metatrader4"), id);
    if (provider == QStringLiteral("coinbase"))
        return new ConnectionsScreen(controller_, ConnectionsOptions{false, false, id, {}});
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("accountImportLine"));
    auto *column = columnOf(view, 12);
    column->addWidget(new Notice(QStringLiteral("Upload a trade file to update this account.")));
    auto *row = new QHBoxLayout;
    auto *import = featureButton(QStringLiteral("Import file"), QStringLiteral("importFile"),
                                 ButtonVariant::filled, view);
    import->setIcon(filledButtonIcon(QStringLiteral("upload_file")));
    const QPointer<PdfConnectionsState> self(this);
    connect(import, &QPushButton::clicked, this, [self] {
        if (self) self->open(QStringLiteral("Import history"), new ImportScreen(self->controller_));
    });
    row->addWidget(import);
    row->addStretch();
    column->addLayout(row);
    return view;
}

QWidget *PdfConnectionsState::buildImports()
{
    auto *content = new QWidget;
    auto *column = columnOf(content, 0);
    auto *inner = new QWidget;
    auto *panelColumn = columnOf(inner, 8);
    const QPointer<PdfConnectionsState> self(this);
    // The choice's own header asks "Have a trade file instead?"; a title above it would say it twice.
    panelColumn->addWidget(new TradeFileOptions([self](bool mt5Report) {
        if (!self) return;
        if (mt5Report)
            self->open(QStringLiteral("MT5 report"), new Metatrader5Screen(self->controller_, true));
        else
            self->open(QStringLiteral("TradingView CSV"), new ImportScreen(self->controller_));
    }));
    auto *panel = new Glass(inner);
    panel->setObjectName(QStringLiteral("importsPanel"));
    column->addWidget(panel);
    column->addStretch();
    return content;
}

QWidget *PdfConnectionsState::buildDataTools()
{
    auto *content = new QWidget;
    auto *column = columnOf(content, 0);
    auto *inner = new QWidget;
    auto *rows = columnOf(inner, 4);
    using Build = QWidget *(*)(JournalController &);
    // Each entry holds the row's texts and the function that builds its view. The functions are
    // plain pointers, so a lambda in this table cannot capture and receives the controller as its
    // argument.
    const struct {
        QString icon;
        QString title;
        QString subtitle;
        QString name;
        Build build;
    } tools[] = {
        {QStringLiteral("fact_check"), QStringLiteral("Reconciliation"),
         QStringLiteral("Compare broker records and journal totals"), QStringLiteral("toolReconciliation"),
         [](JournalController &controller) { return makePage(SharedPage::reconciliation, controller); }},
        {QStringLiteral("account_balance_wallet"), QStringLiteral("Wallet activity"),
         QStringLiteral("Holdings and regular Coinbase history"), QStringLiteral("toolWallet"),
         // The holdings, then the regular history they are worked out from.
         [](JournalController &controller) -> QWidget * {
             auto *view = new QWidget;
             view->setObjectName(QStringLiteral("walletActivityView"));
             auto *layout = columnOf(view, 16);
             layout->addWidget(makePage(SharedPage::holdings, controller, view));
             layout->addWidget(new ActivityScreen(controller, view));
             return view;
         }},
        {QStringLiteral("history"), QStringLiteral("Original broker events"), QString(),
         QStringLiteral("toolEvents"),
         [](JournalController &controller) { return makePage(SharedPage::brokerEvents, controller); }},
        {QStringLiteral("shield"), QStringLiteral("Data & owner access"), QString(),
         QStringLiteral("toolAccess"),
         [](JournalController &controller) -> QWidget * {
             auto *view = new QWidget;
             view->setObjectName(QStringLiteral("dataAccessView"));
             auto *layout = columnOf(view, 16);
             layout->addWidget(new DeviceStoragePanel(controller.session(), controller.api(), view));
             layout->addWidget(new PolicyPanel(view));
             return view;
         }},
    };
    const QPointer<PdfConnectionsState> self(this);
    for (const auto &tool : tools) {
        auto *row = new ListRow(tool.icon, tool.title, tool.subtitle, inner);
        row->setObjectName(tool.name);
        // Title and function are copied into the handler because the table is local and gone by
        // the time a row is clicked. The view is built at the click, so opening a tool again makes
        // a new one.
        connect(row, &ListRow::clicked, this, [self, title = tool.title, build = tool.build] {
            if (self) self->open(title, build(self->controller_));
        });
        rows->addWidget(row);
    }
    auto *panel = new Glass(inner, QMargins(4, 4, 4, 4));
    panel->setObjectName(QStringLiteral("dataToolsPanel"));
    column->addWidget(panel);
    column->addStretch();
    return content;
}

// The frame shared by all sub-views. It creates subviewLabel_ and subviewSlot_, which open() fills
// and closeSubview() clears, so it has to run before either is called.
QWidget *PdfConnectionsState::buildSubviewPanel()
{
    auto *content = new QWidget;
    auto *column = columnOf(content, 0);
    auto *inner = new QWidget;
    auto *panelColumn = columnOf(inner, 0);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto *back = new QPushButton(materialIcon(QStringLiteral("arrow_back")), QStringLiteral("Back"), inner);
    back->setObjectName(QStringLiteral("subviewBack"));
    // Inside a dialog an auto-default button can react to Enter, and Enter typed in a sub-view's
    // field would then go back.
    back->setAutoDefault(false);
    setButtonVariant(back, ButtonVariant::text);
    connect(back, &QPushButton::clicked, this, &PdfConnectionsState::closeSubview);
    bar->addWidget(back);
    subviewLabel_ = new QLabel(inner);
    subviewLabel_->setObjectName(QStringLiteral("subviewTitle"));
    setTextStyle(subviewLabel_, TextRole::titleMedium);
    bar->addWidget(subviewLabel_, 1);
    panelColumn->addLayout(bar);
    panelColumn->addWidget(new Divider(Qt::Horizontal, 24, inner));
    subviewSlot_ = new QVBoxLayout;
    subviewSlot_->setContentsMargins(0, 0, 0, 0);
    panelColumn->addLayout(subviewSlot_);
    auto *panel = new Glass(inner);
    panel->setObjectName(QStringLiteral("subviewPanel"));
    column->addWidget(panel);
    column->addStretch();
    return content;
}

// An open sub-view hides all the tab bodies, whatever tab_ says. They are only hidden, so their
// widgets and scroll positions are still there on return.
void PdfConnectionsState::showBody()
{
    const bool sub = bool(subview_);
    accountsBody_->setVisible(!sub && tab_ == accountsTab);
    importsBody_->setVisible(!sub && tab_ == importsTab);
    toolsBody_->setVisible(!sub && tab_ == dataToolsTab);
    subviewBody_->setVisible(sub);
}

// Follows the window's height less an inset, held between the two limits: a very low window still
// gives kMinUnboundedHeight, a very tall one no more than kMaxUnboundedHeight.
int PdfConnectionsState::unboundedHeight() const
{
    const QWidget *window = this->window();
    const int height = window ? window->height() : this->height();
    return std::clamp(height - kUnboundedInset, kMinUnboundedHeight, kMaxUnboundedHeight);
}

// Chooses between two independent pairs: side by side or stacked by width, own scrolling or fitted
// height by what surrounds the page. `force` skips the comparison with the last arrangement.
void PdfConnectionsState::arrange(bool force)
{
    const bool bounded = !insideScrollingView(this);
    const bool side = width() >= kSideBySideFrom;
    // The row that holds both scroll views is not kept as a member; it is the parent the list's
    // scroll view was created with.
    QWidget *sideBySide = listScroll_->parentWidget();
    // Comes before the early return, because the window's height can change while both flags stay
    // the same, and the fixed height still has to follow it.
    if (!bounded) sideBySide->setFixedHeight(unboundedHeight());
    if (!force && arranged_ && bounded == bounded_ && side == sideBySide_) return;
    // Stored before any widget moves, so that a call coming back through resizeEvent() finds the
    // new values and returns above.
    arranged_ = true;
    bounded_ = bounded;
    sideBySide_ = side;

    for (BodyScroll *body : {importsBody_, toolsBody_, subviewBody_, stackedScroll_})
        body->setFitsContent(!bounded);
    if (bounded) {
        // setFixedHeight() set both limits, so both are lifted. Otherwise a page taken out of a
        // scrolling view would keep its last fixed height.
        sideBySide->setMinimumHeight(0);
        sideBySide->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The panels move between the arrangements; what they hold stays as it is.
    takeOut(listPanel_, {listHolder_, detailsHolder_, stackedHolder_});
    takeOut(detailsPanel_, {listHolder_, detailsHolder_, stackedHolder_});
    if (side) {
        listHolder_->insertWidget(0, listPanel_);
        detailsHolder_->insertWidget(0, detailsPanel_);
    } else {
        // The list goes above the details, and both above the holder's closing stretch.
        stackedHolder_->insertWidget(0, listPanel_);
        stackedHolder_->insertWidget(1, detailsPanel_);
    }
    // Qt hides a widget when its parent changes, so both panels are shown explicitly after the
    // move.
    listPanel_->show();
    detailsPanel_->show();
    sideBySide->setVisible(side);
    stackedScroll_->setVisible(!side);
    // Inside a scrolling view the page ends below its content.
    bodyLayout_->setStretchFactor(accountsBody_, bounded ? 1 : 0);
    for (QWidget *body : std::initializer_list<QWidget *>{importsBody_, toolsBody_, subviewBody_})
        bodyLayout_->setStretchFactor(body, bounded ? 1 : 0);
}

// ---- PdfConnections

PdfConnections::PdfConnections(JournalController &controller, std::optional<QString> accountId,
                               QWidget *parent)
    : QWidget(parent), state_(new PdfConnectionsState(controller, std::move(accountId), this))
{
    setObjectName(QStringLiteral("connectionsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The state widget fills this page without margins; being its child, it is destroyed along
    // with it.
    layout->addWidget(state_);
}

} // namespace ambrel
