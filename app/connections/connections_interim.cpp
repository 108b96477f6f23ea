#include "connections/connections_interim.h"

#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/trade_file_options.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/page_storage.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ambrel {

ConnectionsInterim::ConnectionsInterim(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("connectionsInterim"));
    new PageStorage(*this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("connectionsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *heading = new StyledText(QStringLiteral("This Connections page is not complete in this version"),
                                   TextRole::titleMedium, inner);
    heading->setObjectName(QStringLiteral("connectionsInterimHeading"));
    column->addWidget(heading);
    auto *line =
        new StyledText(QStringLiteral("Trade-file imports work here now. Your accounts, their connections "
                                      "and the data tools come with the finished page."),
                       TextRole::bodyMedium, inner);
    line->setWordWrap(true);
    setTone(line, PaletteRole::muted);
    column->addWidget(line);

    sections_ = new QWidget(inner);
    sectionsLayout_ = new QVBoxLayout(sections_);
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    sectionsLayout_->setSpacing(16);
    column->addWidget(sections_);

    subviewPanel_ = new QWidget(inner);
    auto *panelColumn = new QVBoxLayout;
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto *back = new QPushButton(materialIcon(QStringLiteral("arrow_back")), QStringLiteral("Back"));
    back->setObjectName(QStringLiteral("subviewBack"));
    back->setAutoDefault(false);
    setButtonVariant(back, ButtonVariant::text);
    connect(back, &QPushButton::clicked, this, &ConnectionsInterim::closeSubview);
    bar->addWidget(back);
    subviewTitle_ = new QLabel;
    subviewTitle_->setObjectName(QStringLiteral("subviewTitle"));
    setTextStyle(subviewTitle_, TextRole::titleMedium);
    bar->addWidget(subviewTitle_, 1);
    panelColumn->addLayout(bar);
    panelColumn->addWidget(new Divider(Qt::Horizontal, 24));
    subviewLayout_ = new QVBoxLayout;
    subviewLayout_->setContentsMargins(0, 0, 0, 0);
    panelColumn->addLayout(subviewLayout_);
    auto *panelContent = new QWidget;
    panelContent->setLayout(panelColumn);
    auto *panelLayout = new QVBoxLayout(subviewPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new Glass(panelContent));
    subviewPanel_->hide();
    column->addWidget(subviewPanel_);
    column->addStretch();
    scroll_->setWidget(inner);
    outer->addWidget(scroll_);

    addSection(QStringLiteral("Imports"), buildImports());
    addSection(QStringLiteral("MetaTrader 5"), new Mt5AutoPanel(controller_, false, false));
    addSection(QStringLiteral("MetaTrader 4"), new Mt5AutoPanel(controller_, false, true));
    // The other connection views add their sections here, one line each.
}

QWidget *ConnectionsInterim::buildImports()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title =
        new StyledText(QStringLiteral("Have a trade file instead?"), TextRole::titleMedium, content);
    column->addWidget(title);
    column->addWidget(new TradeFileOptions([this](bool mt5Report) {
        if (mt5Report)
            open(QStringLiteral("MT5 report"), new Metatrader5Screen(controller_, true));
        else
            open(QStringLiteral("TradingView CSV"), new ImportScreen(controller_));
    }));
    auto *panel = new Glass(content);
    panel->setObjectName(QStringLiteral("importsPanel"));
    return panel;
}

void ConnectionsInterim::addSection(const QString &title, QWidget *content)
{
    auto *section = new QWidget(sections_);
    section->setObjectName(QStringLiteral("connectionsSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *heading = new QLabel(title, section);
    heading->setObjectName(QStringLiteral("connectionsSectionTitle"));
    setTextStyle(heading, TextRole::titleLarge);
    column->addWidget(heading);
    column->addWidget(content);
    sectionsLayout_->addWidget(section);
}

void ConnectionsInterim::open(const QString &title, QWidget *view)
{
    delete subview_;
    subview_ = view;
    subviewTitle_->setText(title);
    subviewLayout_->addWidget(view);
    sections_->hide();
    subviewPanel_->show();
    scroll_->verticalScrollBar()->setValue(0);
}

void ConnectionsInterim::closeSubview()
{
    // Deleted later: Back may be pressed from a view inside the one going away.
    if (subview_) {
        subview_->hide();
        subview_->deleteLater();
    }
    subview_ = nullptr;
    subviewTitle_->clear();
    subviewPanel_->hide();
    sections_->show();
}

QString ConnectionsInterim::subviewTitle() const
{
    return subviewTitle_->text();
}

} // namespace ambrel
