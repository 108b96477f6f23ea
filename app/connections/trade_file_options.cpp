/*
 * Folds two buttons open and shut under a header, and reports the one pressed through onChoose_:
 * false for the CSV, true for the report. Header toggles lead to setExpanded, which keeps the
 * flag, the header, the chevron and the visible parts in step and stores the state with the page.
 * The first showEvent reads that state back and applies it through the same method.
 */
#include "connections/trade_file_options.h"

#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/page_storage.h"
#include "ui/theme.h"
#include "ui/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace ambrel {
namespace {

QPushButton *choiceButton(const QString &label, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    // Push buttons in a dialog are auto-default, so Enter could press one; this turns that off.
    button->setAutoDefault(false);
    setButtonVariant(button, ButtonVariant::outlined);
    return button;
}

} // namespace

TradeFileOptions::TradeFileOptions(std::function<void(bool)> onChoose, QWidget *parent)
    : QWidget(parent), onChoose_(std::move(onChoose))
{
    setObjectName(QStringLiteral("tradeFileOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);

    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("tradeFileOptionsHeader"));
    // The visible title is a child label, so the button has no text of its own to be announced by.
    header_->setAccessibleName(QStringLiteral("Have a trade file instead?"));
    header_->setCheckable(true);
    header_->setAutoRaise(true);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // QToolButton takes its size hint from its own text and icon, not from the layout inside it,
    // so the row's height is set here.
    header_->setMinimumHeight(48);
    auto *row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new IconView(QStringLiteral("upload_file"), 20, PaletteRole::muted, header_));
    auto *title = new QLabel(QStringLiteral("Have a trade file instead?"), header_);
    title->setFont(appFont(14));
    setTone(title, PaletteRole::ink);
    row->addWidget(title, 1);
    chevron_ = new IconView(QStringLiteral("expand_more"), 24, PaletteRole::muted, header_);
    row->addWidget(chevron_);
    layout->addWidget(header_);

    choices_ = new QWidget(this);
    choices_->setObjectName(QStringLiteral("tradeFileChoices"));
    auto *wrap = new WrapLayout(choices_, 12, 8);
    auto *csv = choiceButton(QStringLiteral("TradingView CSV"), choices_);
    csv->setObjectName(QStringLiteral("chooseTradingViewCsv"));
    auto *report = choiceButton(QStringLiteral("MT5 report"), choices_);
    report->setObjectName(QStringLiteral("chooseMt5Report"));
    wrap->addWidget(csv);
    wrap->addWidget(report);
    layout->addWidget(choices_);
    space_ = new QWidget(this);
    space_->setFixedHeight(12);
    layout->addWidget(space_);
    // Hidden directly, since setExpanded(false) could overwrite the stored state before showEvent
    // has read it.
    choices_->setVisible(false);
    space_->setVisible(false);

    connect(csv, &QPushButton::clicked, this, [this] {
        if (onChoose_) onChoose_(false);
    });
    connect(report, &QPushButton::clicked, this, [this] {
        if (onChoose_) onChoose_(true);
    });
    connect(header_, &QToolButton::toggled, this, &TradeFileOptions::setExpanded);
}

void TradeFileOptions::setExpanded(bool expanded)
{
    expanded_ = expanded;
    // When this changes the header, toggled calls setExpanded again with the same value; the inner
    // setChecked then changes nothing and emits nothing, so it ends there.
    header_->setChecked(expanded);
    chevron_->setName(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    choices_->setVisible(expanded);
    space_->setVisible(expanded);
    if (PageStorage *storage = PageStorage::of(this)) storage->setValue(kStorageKey, expanded);
}

// The page's remembered state is read once the choice sits in its page.
void TradeFileOptions::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (restored_) return;
    // Only the first show restores; later ones keep what the user has since chosen.
    restored_ = true;
    if (PageStorage *storage = PageStorage::of(this)) {
        const QVariant kept = storage->value(kStorageKey);
        // An invalid value means nothing was stored, and the choices stay shut.
        if (kept.isValid()) setExpanded(kept.toBool());
    }
}

} // namespace ambrel
