#include "connections/trade_file_options.h"

#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/page_storage.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace ambrel {
namespace {

// Lays its items out in rows that wrap when the width runs out.
class WrapLayout : public QLayout {
public:
    WrapLayout(QWidget *parent, int across, int down) : QLayout(parent), across_(across), down_(down)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~WrapLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem *itemAt(int index) const override
    {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem *takeAt(int index) override
    {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem *item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem *item : items_)
            size = size.expandedTo(item->minimumSize());
        return size;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    int place(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem *item : items_) {
            const QSize hint = item->sizeHint();
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + down_;
                rowHeight = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + across_;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    std::vector<QLayoutItem *> items_;
    int across_;
    int down_;
};

QPushButton *choiceButton(const QString &label, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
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
    header_->setAccessibleName(QStringLiteral("Have a trade file instead?"));
    header_->setCheckable(true);
    header_->setAutoRaise(true);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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
    restored_ = true;
    if (PageStorage *storage = PageStorage::of(this)) {
        const QVariant kept = storage->value(kStorageKey);
        if (kept.isValid()) setExpanded(kept.toBool());
    }
}

} // namespace ambrel
