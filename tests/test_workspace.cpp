#include "core/controller.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "ui/navigation.h"
#include "ui/styled_text.h"
#include "workspace/workspace.h"

#include <boost/json/parse.hpp>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// An editor that answers the guard as told and records that it was asked.
class Editor : public QWidget, public LeaveGuarded {
public:
    Editor(QString name, QStringList &asked, bool answer)
        : name_(std::move(name)), asked_(asked), answer_(answer)
    {
    }
    QCoro::Task<bool> mayLeave() override
    {
        asked_.append(name_);
        co_return answer_;
    }

private:
    QString name_;
    QStringList &asked_;
    bool answer_;
};

boost::json::object trade(const char *json)
{
    return boost::json::parse(json).as_object();
}

} // namespace

class TestWorkspace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void guardAsksTheEditorsInOrder_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("review");
        QTest::addColumn<QString>("refuser");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("page 0, all yes") << 0 << false << "" << QStringList{"profile"};
        QTest::newRow("review, all yes") << 1 << true << "" << QStringList{"review", "profile"};
        QTest::newRow("playbooks only on page 4") << 4 << false << "" << QStringList{"playbooks", "profile"};
        QTest::newRow("calendar only on page 3") << 3 << false << "" << QStringList{"calendar", "profile"};
        QTest::newRow("a no from the review ends the chain")
            << 1 << true << "review" << QStringList{"review"};
        QTest::newRow("a no from the calendar") << 3 << false << "calendar" << QStringList{"calendar"};
    }

    void guardAsksTheEditorsInOrder()
    {
        QFETCH(int, page);
        QFETCH(bool, review);
        QFETCH(QString, refuser);
        QFETCH(QStringList, asked);
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        if (review)
            test::waitFor(state.openReview(trade(R"({"id":1,"symbol":"EURUSD"})"), {}));
        else
            test::waitFor(state.navigate(page));
        QStringList seen;
        Editor reviewEditor("review", seen, refuser != "review"),
            playbooks("playbooks", seen, refuser != "playbooks"),
            calendar("calendar", seen, refuser != "calendar"), profile("profile", seen, refuser != "profile");
        state.setReviewEditor(&reviewEditor);
        state.setPlaybooksEditor(&playbooks);
        state.setCalendarEditor(&calendar);
        state.setProfileEditor(&profile);
        QCOMPARE(test::waitFor(state.guard()), refuser.isEmpty());
        QCOMPARE(seen, asked);
    }

    void navigateRunsTheGuardEvenOnTheSelectedPage()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        test::waitFor(state.navigate(pages::kPlaybooks));
        QStringList seen;
        Editor playbooks("playbooks", seen, false);
        state.setPlaybooksEditor(&playbooks);
        test::waitFor(state.navigate(pages::kPlaybooks));
        QCOMPARE(seen, QStringList{"playbooks"});
        test::waitFor(state.navigate(pages::kOverview));
        QCOMPARE(state.page(), pages::kPlaybooks); // the no stopped the switch
    }

    void reviewQueue()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        const TradeQueue queue{trade(R"({"id":1})"), trade(R"({"id":2})"), trade(R"({"id":3})")};

        test::waitFor(state.openReview(trade(R"({"id":2})"), queue));
        QCOMPARE(state.reviewPosition(), 1);
        QVERIFY(state.hasPrevious() && state.hasNext());
        test::waitFor(state.step(1));
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 3);
        test::waitFor(state.step(1)); // next on the last does nothing
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 3);

        // A trade without "id" is never matched by position; next opens the first entry.
        test::waitFor(state.openReview(trade(R"({"symbol":"X"})"), queue));
        QCOMPARE(state.reviewPosition(), -1);
        QVERIFY(!state.hasPrevious());
        QVERIFY(state.hasNext());
        test::waitFor(state.step(1));
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 1);

        test::waitFor(state.openReview(trade(R"({"id":9})"), {}));
        QVERIFY(!state.hasPrevious() && !state.hasNext());

        test::waitFor(state.navigate(pages::kJournal));
        QVERIFY(!state.reviewedTrade());
        QCOMPARE(state.journalSection(), "closed");
    }

    void setupDecisionIsTakenOnce()
    {
        ControllerFixture f;
        QVERIFY(f.signIn()); // an empty journal: no source
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        QCOMPARE(state.needsSetup(), std::optional<bool>(true));
        QVERIFY(workspace.findChild<QWidget *>("brokerSetupStandIn")->isVisibleTo(&workspace));
        state.finishSetup();
        QCOMPARE(state.needsSetup(), std::optional<bool>(false));

        // Later loads never bring the setup back in this shell.
        f.scriptRefresh();
        test::waitFor(f.controller().refresh());
        QCOMPARE(state.needsSetup(), std::optional<bool>(false));
    }

    void sourceKnownFromTheFirstLoadSkipsTheSetup()
    {
        ControllerFixture f;
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1"));
        f.scriptRefresh(R"({"trades":[{"id":1,"closed_at":"2026-01-02T10:00:00Z"}],"open_positions":[]})");
        QVERIFY(test::waitFor(f.controller().login("ada@example.com", "a long password!", false)));
        Workspace workspace(f.controller());
        QCOMPARE(workspace.state().needsSetup(), std::optional<bool>(false));
    }

    void scopeChangeIsGuardedAndReloadsOnce()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        test::waitFor(state.openReview(trade(R"({"id":1})"), {}));
        const int before = f.requestsTo("GET", "/trades");

        QStringList seen;
        Editor review("review", seen, false);
        state.setReviewEditor(&review);
        JournalController *controller = &f.controller();
        test::waitFor(state.changeScope([controller] { return controller->selectEnvironment("live"); }));
        QCOMPARE(f.requestsTo("GET", "/trades"), before);
        QVERIFY(state.reviewedTrade()); // the no kept the review open

        Editor agreeing("review", seen, true);
        state.setReviewEditor(&agreeing);
        f.scriptRefresh("{\"trades\":[]}", true);
        test::waitFor(state.changeScope([controller] { return controller->selectEnvironment("live"); }));
        QCOMPARE(f.requestsTo("GET", "/trades"), before + 1);
        QVERIFY(!state.reviewedTrade());
        QCOMPARE(f.controller().environment(), "live");
    }

    void titles()
    {
        QCOMPARE(Workspace::pageTitle(1, false), "Trade Journal");
        QCOMPARE(Workspace::pageTitle(1, true), "Trade journal");
        QCOMPARE(Workspace::pageTitle(5, false), "Connections");
        QCOMPARE(Workspace::pageTagline(3), "Review the day, not just the trade.");
    }

    void breadcrumbIsOneCentredLine()
    {
        ControllerFixture f;
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1"));
        f.scriptRefresh(R"({"trades":[{"id":1,"closed_at":"2026-01-02T10:00:00Z"}],"open_positions":[]})");
        QVERIFY(test::waitFor(f.controller().login("ada@example.com", "a long password!", false)));
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *workspace = new Workspace(f.controller());
        layout->addWidget(workspace);
        window.resize(700, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString symbol = QString("EURUSD.long-symbol-name ").repeated(12);
        boost::json::object reviewed = trade(R"({"id":"t1"})");
        reviewed["symbol"] = symbol.toStdString();
        test::waitFor(workspace->state().openReview(reviewed, {reviewed}));
        QTest::qWait(50);

        auto *shown = workspace->findChild<StyledText *>("breadcrumbSymbol");
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        const QStringList lines = shown->shownLines(shown->width());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QChar(0x2026)));
        auto *bar = workspace->findChild<QWidget *>("workspaceTopBar");
        QVERIFY(bar);
        // Level with the other controls of the bar.
        auto *account = workspace->findChild<QWidget *>("accountMenu");
        QVERIFY(account);
        const int symbolMiddle = shown->mapTo(bar, shown->rect().center()).y();
        const int accountMiddle = account->mapTo(bar, account->rect().center()).y();
        QVERIFY2(qAbs(symbolMiddle - accountMiddle) <= 2,
                 qPrintable(QString("%1 %2").arg(symbolMiddle).arg(accountMiddle)));
    }

    void guardSaysNoOnceTheShellIsGone()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        auto *workspace = new Workspace(f.controller());
        QPointer<WorkspaceState> state(&workspace->state());
        delete workspace;
        QVERIFY(!state); // the state goes with its shell
    }
};

QTEST_MAIN(TestWorkspace)
#include "test_workspace.moc"
