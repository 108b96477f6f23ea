#include "ui/widget_lifetime.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace ambrel;

namespace {

void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes its picture anew whenever the palette changes, as the overview's cards do with their
// sparklines: a palette change reaches every widget while Qt walks the list of all of them.
class Repainting : public QWidget {
public:
    explicit Repainting(QWidget *parent) : QWidget(parent) { place(); }
    QPointer<QWidget> picture;

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::PaletteChange) return;
        retireWidget(picture);
        place();
    }

private:
    void place()
    {
        picture = new QWidget(this);
        picture->setObjectName(QStringLiteral("picture"));
    }
};

// Counts the restylings of the widgets it watches.
class StyleChangeCounter : public QObject {
public:
    explicit StyleChangeCounter(int &count) : count_(count) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange) ++count_;
        return false;
    }

private:
    int &count_;
};

} // namespace

class WidgetLifetimeTest : public QObject {
    Q_OBJECT
private slots:
    void aRetiredWidgetLeavesAtOnceAndGoesWhenTheLoopTurns();
    void aRetiredWidgetGoesWithItsOwner();
    void aTreeRetiredInPlaceLeavesItsLayoutButIsNotStyledAgain();
    void aButtonMayRebuildTheLayoutThatHoldsIt();
    void aPaletteChangeMayRebuildEveryWidget();
    void aMenuEntryRunsOnceItsMenuHasClosed();
    void aMenuEntryOfAGoneContextIsDropped();
};

// Out of sight and out of its parent's tree (lookups and the layout see the replacement only), but
// still alive until the event loop turns.
void WidgetLifetimeTest::aRetiredWidgetLeavesAtOnceAndGoesWhenTheLoopTurns()
{
    QWidget owner;
    auto *layout = new QVBoxLayout(&owner);
    QPointer<QWidget> old = new QWidget;
    old->setObjectName(QStringLiteral("part"));
    layout->addWidget(old);
    owner.show();
    QVERIFY(old->isVisible());

    retireWidget(old);
    QVERIFY(old);
    QVERIFY(!old->isVisible());
    QVERIFY(!owner.findChild<QWidget *>(QStringLiteral("part")));
    QCOMPARE(layout->count(), 0);
    runDeferredDeletes();
    QVERIFY(!old);
    retireWidget(nullptr);
}

// A page leaves its layout and sight at once, and lookups meet its replacement first; it stays
// among its parent's children, so its tree is not styled again, until the loop turns (at the latest
// until the parent goes).
void WidgetLifetimeTest::aTreeRetiredInPlaceLeavesItsLayoutButIsNotStyledAgain()
{
    QWidget owner;
    owner.setStyleSheet(QStringLiteral("QWidget { color: #123456; }"));
    auto *outer = new QVBoxLayout(&owner);
    auto *row = new QHBoxLayout;
    outer->addLayout(row);
    QPointer<QWidget> old = new QWidget(&owner);
    old->setObjectName(QStringLiteral("part"));
    auto *nested = new QWidget(old);
    row->addWidget(old);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QVERIFY(nested->isVisible());

    int restyles = 0;
    StyleChangeCounter counter(restyles);
    nested->installEventFilter(&counter);
    auto *fresh = new QWidget(&owner);
    fresh->setObjectName(QStringLiteral("part"));
    row->addWidget(fresh);
    retireInPlace(old);
    QVERIFY(old);
    QVERIFY(!old->isVisible());
    QCOMPARE(row->count(), 1);
    QCOMPARE(row->itemAt(0)->widget(), fresh);
    QCOMPARE(owner.findChild<QWidget *>(QStringLiteral("part")), fresh);
    QCOMPARE(restyles, 0);
    // Another replacement before the loop turns: both retired ones come after it.
    auto *newest = new QWidget(&owner);
    newest->setObjectName(QStringLiteral("part"));
    row->addWidget(newest);
    QPointer<QWidget> second = fresh;
    retireInPlace(fresh);
    QCOMPARE(owner.findChild<QWidget *>(QStringLiteral("part")), newest);
    runDeferredDeletes();
    QVERIFY(!old);
    QVERIFY(!second);
    retireInPlace(nullptr);

    // Taken out of its parent instead, the same tree is styled again.
    QPointer<QWidget> other = new QWidget(&owner);
    auto *otherNested = new QWidget(other);
    other->show();
    otherNested->installEventFilter(&counter);
    retireWidget(other);
    QVERIFY(restyles > 0);

    auto *gone = new QWidget;
    QPointer<QWidget> waiting = new QWidget(gone);
    retireInPlace(waiting);
    delete gone;
    QVERIFY(!waiting);
}

// Retired widgets may refer to what their owner holds, so none outlives the owner.
void WidgetLifetimeTest::aRetiredWidgetGoesWithItsOwner()
{
    auto *owner = new QWidget;
    QPointer<QWidget> old = new QWidget(owner);
    QPointer<QWidget> nested = new QWidget(old);
    retireWidget(old);
    QVERIFY(old && nested);
    delete owner;
    QVERIFY(!old);
    QVERIFY(!nested);

    QWidget keeper;
    QPointer<QWidget> waiting = new QWidget(&keeper);
    retireWidget(waiting);
    deleteRetiredWidgets(&keeper);
    QVERIFY(!waiting);
}

// The clicked button is among the widgets its own click replaces.
void WidgetLifetimeTest::aButtonMayRebuildTheLayoutThatHoldsIt()
{
    QWidget owner;
    auto *layout = new QVBoxLayout(&owner);
    auto *inner = new QVBoxLayout;
    layout->addLayout(inner);
    int rebuilds = 0;
    std::function<void()> build = [&] {
        retireLayoutItems(layout);
        inner = new QVBoxLayout;
        layout->addLayout(inner);
        auto *button = new QPushButton(QStringLiteral("Again"));
        inner->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, &owner, [&] {
            ++rebuilds;
            build();
        });
    };
    build();
    owner.resize(200, 100);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    for (int click = 1; click <= 3; ++click) {
        QPushButton *button = owner.findChild<QPushButton *>();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(rebuilds, click);
        QCOMPARE(owner.findChildren<QPushButton *>().size(), 1);
        runDeferredDeletes();
    }
}

void WidgetLifetimeTest::aPaletteChangeMayRebuildEveryWidget()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    std::vector<Repainting *> cards;
    for (int index = 0; index < 12; ++index) {
        cards.push_back(new Repainting(&window));
        layout->addWidget(cards.back());
    }
    window.show();
    const QPalette original = QApplication::palette();
    for (const QColor &colour : {QColor(Qt::black), QColor(Qt::white), QColor(Qt::darkBlue)}) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, colour);
        QApplication::setPalette(palette);
        for (Repainting *card : cards) {
            QVERIFY(card->picture);
            QCOMPARE(card->findChildren<QWidget *>(QStringLiteral("picture")).size(), 1);
        }
    }
    QApplication::setPalette(original);
    runDeferredDeletes();
}

// The entry's action may rebuild what owns the menu; it runs once the menu's own event is over.
void WidgetLifetimeTest::aMenuEntryRunsOnceItsMenuHasClosed()
{
    QWidget owner;
    QPointer<QMenu> menu = new QMenu(&owner);
    int single = 0;
    QString picked;
    QAction *entry = menu->addAction(QStringLiteral("Broker accounts"));
    connectAfterMenuCloses(entry, &owner, [&] {
        ++single;
        delete menu.data();
    });
    auto *other = new QMenu(&owner);
    other->addAction(QStringLiteral("Owner setup"))->setData(QStringLiteral("setup"));
    connectAfterMenuCloses(other, &owner, [&](QAction *action) { picked = action->data().toString(); });

    entry->trigger();
    other->actions().first()->trigger();
    QCOMPARE(single, 0);
    QVERIFY(picked.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(single, 1);
    QVERIFY(!menu);
    QCOMPARE(picked, QStringLiteral("setup"));
}

void WidgetLifetimeTest::aMenuEntryOfAGoneContextIsDropped()
{
    QMenu menu;
    int ran = 0;
    auto *context = new QObject;
    connectAfterMenuCloses(menu.addAction(QStringLiteral("Sign out")), context, [&] { ++ran; });
    connectAfterMenuCloses(&menu, context, [&](QAction *) { ++ran; });
    menu.actions().first()->trigger();
    delete context;
    QCoreApplication::processEvents();
    QCOMPARE(ran, 0);
}

QTEST_MAIN(WidgetLifetimeTest)
#include "test_widget_lifetime.moc"
