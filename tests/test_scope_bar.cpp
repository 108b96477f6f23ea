/*
 * Drives PdfScopeBar and JournalMonthPicker through real widget events and checks both the text
 * they show and what a choice does to the JournalController behind them. Tests that need loaded
 * data select a scope first, then sign in against scripted answers, and build the bar last, so it
 * starts from a known state. Changes of scope pass a counting guard whose answer comes a little
 * later, and the fixture's request counters tell whether a reload followed. Dialogs are looked up
 * as visible children of the test window. The picker is also tested without the bar, both as a
 * widget and through the task that choose returns.
 */
#include "core/controller.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"
#include "workspace/month_picker.h"
#include "workspace/scope_bar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The last account has a number as its id, not a string. Choosing it must give the account id "7"
// as text, which the "account" row of changesAreGuardedAndReloadOnce relies on.
const QByteArray kAccounts = R"([{"id":"a1","name":"Paper One","environment":"paper"},
    {"id":"l1","name":"Live One","environment":"live"},
    {"id":7,"name":"Paper Seven","environment":"paper"}])";
// EUR comes first in the list while the filter names USD, so a bar that follows the filter can be
// told apart from one that takes the first entry.
const QByteArray kPerformance = R"({"currencies":["EUR","USD"],"filters":{"currency":"USD"},"metrics":{}})";

// Scripts the answers of one refresh with the performance and accounts given.
void scriptScope(ServiceFixture &service, const QByteArray &performance = kPerformance,
                 const QByteArray &accounts = kAccounts, bool live = false)
{
    // Despite its type name, this carries a plain 200 answer with no trades and no open positions.
    service::Fault trades;
    trades.status = 200;
    trades.body = R"({"trades":[],"open_positions":[]})";
    ControllerFixture::scriptRefreshOn(service, std::move(trades), live, performance, accounts);
}

// The login answer and the answers of the refresh are queued before login runs, so they are in
// place when the requests come. A scope selected before this call is the one the bar starts with.
// Pass live as true when the selected environment is live.
bool signInWith(ControllerFixture &fixture, const QByteArray &performance = kPerformance,
                const QByteArray &accounts = kAccounts, bool live = false)
{
    fixture.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("token-1", "usr_1"));
    scriptScope(fixture.service(), performance, accounts, live);
    return ambrel::test::waitFor(fixture.controller().login(QStringLiteral("ada@example.com"),
                                                            QStringLiteral("a long password!"), true));
}

// The sleep makes the answer arrive after the click has returned, so tests must wait for its
// effects. The answer is taken by value and therefore fixed when the guard is called.
QCoro::Task<bool> answerLater(bool answer)
{
    co_await QCoro::sleepFor(5ms);
    co_return answer;
}

// The shell's leave check as the bar sees it: an answer that comes later.
struct TestGuard {
    bool answer = true;
    int calls = 0;

    // The returned function keeps a pointer to this guard, so the guard must outlive the bar.
    // Tests declare it before the window that owns the bar, and so it is destroyed after both.
    ScopeGuard function()
    {
        return [this]() {
            // Counted at the call and not at the answer, so a refused change counts just like an
            // allowed one.
            ++calls;
            return answerLater(answer);
        };
    }
};

// What the bar shows, control by control, in its order.
QStringList shownControls(PdfScopeBar &bar)
{
    QStringList shown;
    for (int index = 0; index < bar.layout()->count(); ++index) {
        // A layout item that holds no widget, such as a spacer, gives null here and is skipped
        // below.
        QWidget *control = bar.layout()->itemAt(index)->widget();
        // isVisibleTo tells whether the control would show if the bar were shown, so this also
        // works for bars that a test never shows.
        if (!control || !control->isVisibleTo(&bar)) continue;
        if (auto *select = qobject_cast<PdfSelect *>(control)) {
            shown.append(select->accessibleName() + ": " + select->currentText());
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            shown.append(button->text());
        } else {
            // Whatever is neither a select nor a push button is read as the environment switch.
            // All checked segments are joined, so a switch with two marked segments would not
            // match an expected "Environment: Paper".
            QStringList marked;
            for (QAbstractButton *segment : control->findChildren<QAbstractButton *>()) {
                if (segment->isChecked()) marked.append(segment->text());
            }
            shown.append("Environment: " + marked.join(","));
        }
    }
    return shown;
}

QStringList optionLabels(const QComboBox &select)
{
    QStringList labels;
    for (int row = 0; row < select.count(); ++row)
        labels.append(select.itemText(row));
    return labels;
}

// Hidden dialogs are passed over, because a closed one may still be a child of the window. With
// several visible, the last one found wins. Null means none is open, which
// datePickerStartsInsideItsRange uses to wait for closing.
QDialog *openDialog(QWidget &window)
{
    QDialog *dialog = nullptr;
    for (QDialog *candidate : window.findChildren<QDialog *>()) {
        if (candidate->isVisible()) dialog = candidate;
    }
    return dialog;
}

// Searches all descendants and returns the first whose text matches exactly, or null if there is
// none. A button is thus found by what it currently shows, such as "2025-06".
template <typename T> T *byText(QWidget &root, const QString &text)
{
    for (T *child : root.findChildren<T *>()) {
        if (child->text() == text) return child;
    }
    return nullptr;
}

// The year buttons of the month picker are found by their tooltip, again by exact match, with null
// when there is none.
QToolButton *byTip(QWidget &root, const QString &tip)
{
    for (QToolButton *button : root.findChildren<QToolButton *>()) {
        if (button->toolTip() == tip) return button;
    }
    return nullptr;
}

// Folds the five parts of the scope into one comparable string. An unset account or currency
// becomes "-", so paper with all accounts, no chosen currency and June 2025 reads
// "paper|-|-|month|2025-06".
QString scopeOf(const JournalController &controller)
{
    return QStringList{controller.journalData().environment(),
                       controller.journalData().accountId().value_or("-"),
                       controller.journalData().currency().value_or("-"),
                       controller.journalData().reportingPeriod(), controller.journalData().reportingMonth()}
        .join('|');
}

// The locale is fixed so that the expected text does not follow the machine's language: any day in
// March 2026 gives "Mar 2026".
QString englishMonth(QDate day)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, "MMM yyyy");
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for it from the slot of the same
// name ending in _data. Each test builds its own fixture, bar or picker, so the theme set in
// initTestCase is the only setup they share.
class TestScopeBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyJournalTheme(Brightness::light); }

    // The rows list just the controls after environment and account, which are the same in every
    // row. Without a journal choice, a selected month adds a button with the stored text
    // "2026-03"; with one, a single button shows "Mar 2026" or "All time". With showPeriod false
    // no period control is left.
    void controlsInOrder_data()
    {
        QTest::addColumn<bool>("showPeriod");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QStringList>("periodControls");
        const QString thisMonth = englishMonth(QDate::currentDate());
        QTest::newRow("all time") << true << false << "all"
                                  << "2026-03" << QStringList{"Currency: USD", "Reporting period: All time"};
        QTest::newRow("a month") << true << false << "month"
                                 << "2026-03"
                                 << QStringList{"Currency: USD", "Reporting period: Selected month",
                                                "2026-03"};
        QTest::newRow("calendar page") << false << false << "month"
                                       << "2026-03" << QStringList{"Currency: USD"};
        QTest::newRow("journal, all time")
            << true << true << "all"
            << "2026-03" << QStringList{"Journal currency: All currencies", "All time"};
        QTest::newRow("journal, a month")
            << true << true << "month"
            << "2026-03" << QStringList{"Journal currency: All currencies", "Mar 2026"};
        // "March" is not in the year-month form, so the button is expected to fall back to the
        // current month.
        QTest::newRow("journal, a month that does not parse")
            << true << true << "month"
            << "March" << QStringList{"Journal currency: All currencies", thisMonth};
        QTest::newRow("journal on the calendar page")
            << false << true << "month"
            << "2026-03" << QStringList{"Journal currency: All currencies"};
    }

    void controlsInOrder()
    {
        QFETCH(bool, showPeriod);
        QFETCH(bool, journal);
        QFETCH(QString, period);
        QFETCH(QString, month);
        QFETCH(QStringList, periodControls);
        ControllerFixture fixture;
        // Selected before sign-in and before the bar exists, so the bar is built with this period
        // and month already in the controller.
        ambrel::test::waitFor(fixture.controller().selectScope(std::nullopt, period, month));
        QVERIFY(signInWith(fixture));
        std::optional<JournalCurrencyChoice> choice;
        // No callback is needed, since this test changes nothing through the select.
        if (journal) choice = JournalCurrencyChoice{{"EUR", "USD"}, "", nullptr};
        PdfScopeBar bar(fixture.controller(), nullptr, showPeriod, choice);
        const QStringList expected =
            QStringList{"Environment: Paper", "Account: All paper accounts"} + periodControls;
        QCOMPARE(shownControls(bar), expected);
        if (journal) {
            // The bar puts "All currencies" ahead of the two currencies it was given.
            QCOMPARE(optionLabels(*bar.findChild<PdfSelect *>("journal-currency-filter")),
                     (QStringList{"All currencies", "EUR", "USD"}));
        }
    }

    void accountOptions_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QByteArray>("accounts");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("paper") << "paper" << kAccounts
                               << QStringList{"All paper accounts", "Paper One", "Paper Seven"};
        QTest::newRow("live") << "live" << kAccounts << QStringList{"All live accounts", "Live One"};
        // With no live account in the answer, the entry for all accounts must still be there,
        // alone.
        QTest::newRow("none in this environment")
            << "live" << QByteArray(R"([{"id":"a1","name":"Paper One","environment":"paper"}])")
            << QStringList{"All live accounts"};
    }

    void accountOptions()
    {
        QFETCH(QString, environment);
        QFETCH(QByteArray, accounts);
        QFETCH(QStringList, labels);
        ControllerFixture fixture;
        // The environment is chosen first, and the live flag passed to signInWith below matches
        // it.
        ambrel::test::waitFor(fixture.controller().selectEnvironment(environment));
        QVERIFY(signInWith(fixture, kPerformance, accounts, environment == "live"));
        PdfScopeBar bar(fixture.controller(), nullptr, true);
        auto *account = bar.findChild<PdfSelect *>("scope-account");
        QCOMPARE(optionLabels(*account), labels);
        QCOMPARE(account->currentText(), labels.first());
    }

    void accountGoneShowsAllAccounts()
    {
        ControllerFixture fixture;
        // This id is in none of the scripted accounts, as for an account that has since gone.
        ambrel::test::waitFor(fixture.controller().selectScope(QStringLiteral("closed-account")));
        QVERIFY(signInWith(fixture));
        PdfScopeBar bar(fixture.controller(), nullptr, true);
        QCOMPARE(bar.findChild<PdfSelect *>("scope-account")->currentText(), QString("All paper accounts"));
        // The fallback is for display only: the select shows all accounts while the controller
        // keeps the id it was given.
        QCOMPARE(fixture.controller().journalData().accountId(), std::optional<QString>("closed-account"));
    }

    // The rows set the order of preference: the chosen currency, then the filter in the answer,
    // then the first currency listed. An empty or absent list hides the control, even when the
    // filter names USD.
    void currencyControl_data()
    {
        QTest::addColumn<QByteArray>("performance");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no currencies") << QByteArray(R"({"filters":{},"metrics":{}})") << ""
                                       << "";
        QTest::newRow("empty currencies")
            << QByteArray(R"({"currencies":[],"filters":{"currency":"USD"}})") << ""
            << "";
        QTest::newRow("the answer's filter") << kPerformance << ""
                                             << "USD";
        QTest::newRow("no filter: the first")
            << QByteArray(R"({"currencies":["EUR","USD"],"filters":{}})") << ""
            << "EUR";
        QTest::newRow("the chosen one") << kPerformance << "EUR"
                                        << "EUR";
    }

    void currencyControl()
    {
        QFETCH(QByteArray, performance);
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        ControllerFixture fixture;
        if (!chosen.isEmpty()) ambrel::test::waitFor(fixture.controller().selectCurrency(chosen));
        QVERIFY(signInWith(fixture, performance));
        PdfScopeBar bar(fixture.controller(), nullptr, true);
        auto *currency = bar.findChild<PdfSelect *>("scope-currency");
        // The expected text doubles as the visibility flag: a row that expects no text expects a
        // hidden control.
        QCOMPARE(currency->isVisibleTo(&bar), !shown.isEmpty());
        if (!shown.isEmpty()) QCOMPARE(currency->currentText(), shown);
    }

    // Without a sign-in there is no performance answer, so the currency control is left out while
    // the other controls show their defaults.
    void noCurrencyBeforeTheFirstLoad()
    {
        ControllerFixture fixture;
        PdfScopeBar bar(fixture.controller(), nullptr, true);
        QCOMPARE(shownControls(bar), (QStringList{"Environment: Paper", "Account: All paper accounts",
                                                  "Reporting period: All time"}));
    }

    // 600 and 599 sit on either side of the width at which the alignment switches; 600 itself
    // still counts as wide.
    void alignsToTheEndInWideWindows_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("wide") << 1200 << true;
        QTest::newRow("600 wide") << 600 << true;
        QTest::newRow("narrow") << 599 << false;
    }

    void alignsToTheEndInWideWindows()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, atEnd);
        ControllerFixture fixture;
        QWidget window;
        window.resize(windowWidth, 300);
        auto *bar = new PdfScopeBar(fixture.controller(), nullptr, true, std::nullopt, &window);
        // The window has no layout of its own, so the bar's size must be set by hand for its width
        // to match the row.
        bar->setGeometry(0, 0, windowWidth, 120);
        window.show();
        auto *period = bar->findChild<PdfSelect *>("scope-period");
        auto *environment = bar->findChild<QWidget *>("scope-environment");
        // QRect::right() is left plus width minus one, so in a window 600 wide a control flush
        // with the end has 599 here. The check is retried because the layout may settle only after
        // show.
        QTRY_COMPARE(period->geometry().right() == windowWidth - 1, atEnd);
        QCOMPARE(environment->x() == 0, !atEnd);
    }

    // Each change yields two rows: allowed, which expects the new scope and the new text in the
    // bar, and refused, which expects the scope from before. Choosing all time changes the period
    // but keeps the month, so "2025-06" stays in those scopes.
    void changesAreGuardedAndReloadOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("reads");
        const QString before = "paper|-|-|month|2025-06";
        const struct {
            const char *change;
            const char *scope;
            const char *reads;
        } changes[] = {
            {"environment", "live|-|-|month|2025-06", "Environment: Live"},
            {"account", "paper|7|-|month|2025-06", "Account: Paper Seven"},
            {"currency", "paper|-|EUR|month|2025-06", "Currency: EUR"},
            {"period", "paper|-|-|all|2025-06", "Reporting period: All time"},
            {"date", "paper|-|-|month|2025-07", "2025-07"},
            {"journal month", "paper|-|-|month|2025-01", "Jan 2025"},
            {"journal all time", "paper|-|-|all|2025-06", "All time"},
        };
        for (const auto &row : changes) {
            QTest::addRow("%s, allowed", row.change) << row.change << true << row.scope << row.reads;
            QTest::addRow("%s, refused", row.change) << row.change << false << before << "";
        }
    }

    void changesAreGuardedAndReloadOnce()
    {
        QFETCH(QString, change);
        QFETCH(bool, allowed);
        QFETCH(QString, scope);
        QFETCH(QString, reads);
        ControllerFixture fixture;
        JournalController &controller = fixture.controller();
        // June 2025 is the common starting point: the date dialog opens on it, the month picker
        // opens in its year, and the refused rows expect it back.
        ambrel::test::waitFor(
            controller.selectScope(std::nullopt, QStringLiteral("month"), QStringLiteral("2025-06")));
        QVERIFY(signInWith(fixture));
        const QString before = scopeOf(controller);
        // A second set of answers for the reload that an allowed change causes. Only the switch of
        // environment reloads live data. The counters are read after sign-in, so its requests do
        // not count as reloads.
        scriptScope(fixture.service(), kPerformance, kAccounts, change == "environment");
        const int loads = fixture.requestsTo("GET", "/performance");
        const int tradeLoads = fixture.requestsTo("GET", "/trades");

        TestGuard guard;
        guard.answer = allowed;
        QWidget window;
        window.resize(1200, 200);
        const bool journal = change.startsWith("journal");
        std::optional<JournalCurrencyChoice> choice;
        if (journal) choice = JournalCurrencyChoice{{"EUR", "USD"}, "", nullptr};
        auto *bar = new PdfScopeBar(controller, guard.function(), true, choice, &window);
        window.show();

        if (change == "environment") {
            QTest::mouseClick(byText<QAbstractButton>(*bar, "Live"), Qt::LeftButton);
        } else if (change == "account") {
            chooseOption(*bar->findChild<PdfSelect *>("scope-account"), "Paper Seven");
        } else if (change == "currency") {
            chooseOption(*bar->findChild<PdfSelect *>("scope-currency"), "EUR");
        } else if (change == "period") {
            chooseOption(*bar->findChild<PdfSelect *>("scope-period"), "All time");
        } else if (change == "date") {
            QTest::mouseClick(byText<QPushButton>(*bar, "2025-06"), Qt::LeftButton);
            QDialog *dialog = openDialog(window);
            QVERIFY(dialog);
            auto *calendar = dialog->findChild<QCalendarWidget *>("datePicker");
            // The stored month has no day, so the calendar starts on the first.
            QCOMPARE(calendar->selectedDate(), QDate(2025, 6, 1));
            // Page Down in the calendar's view moves one month on and keeps the day, from 1 June
            // to 1 July, which becomes "2025-07" in the scope.
            QTest::keyClick(calendar->findChild<QAbstractItemView *>(), Qt::Key_PageDown);
            QCOMPARE(calendar->selectedDate(), QDate(2025, 7, 1));
            QTest::mouseClick(byText<QPushButton>(*dialog, "OK"), Qt::LeftButton);
        } else {
            QTest::mouseClick(bar->findChild<QPushButton *>("journal-month-filter"), Qt::LeftButton);
            QDialog *dialog = openDialog(window);
            QVERIFY(dialog);
            QCOMPARE(dialog->findChild<QLabel *>("monthPickerYear")->text(), QString("2025"));
            // The picker is showing 2025, so "Jan" stands for 2025-01.
            QTest::mouseClick(byText<QPushButton>(*dialog, change == "journal month" ? "Jan" : "All time"),
                              Qt::LeftButton);
        }

        QTRY_COMPARE(guard.calls, 1);
        if (allowed) {
            // The request is waited for first and the end of the refresh second. Checking only the
            // latter could pass before the reload has begun, since the guard answers late.
            QTRY_COMPARE(fixture.requestsTo("GET", "/performance"), loads + 1);
            QTRY_VERIFY(!controller.journalData().refreshing());
            QVERIFY(shownControls(*bar).contains(reads));
        }
        // Leaves time for a second guard call or request to turn up, and for a refused answer, due
        // after 5 ms, to take effect. Without the pause the exact counts below could pass too
        // early.
        QTest::qWait(50);
        QCOMPARE(guard.calls, 1);
        QCOMPARE(fixture.requestsTo("GET", "/performance"), loads + (allowed ? 1 : 0));
        QCOMPARE(fixture.requestsTo("GET", "/trades"), tradeLoads + (allowed ? 1 : 0));
        QCOMPARE(scopeOf(controller), allowed ? scope : before);
    }

    // The journal currency does not belong to the controller's scope. A choice goes straight to
    // the callback, with no guard call and no request.
    void journalCurrencyIsAFilterOnly()
    {
        ControllerFixture fixture;
        QVERIFY(signInWith(fixture));
        const int loads = fixture.requestsTo("GET", "/performance");
        TestGuard guard;
        QStringList changes;
        QWidget window;
        auto *bar = new PdfScopeBar(
            fixture.controller(), guard.function(), true,
            JournalCurrencyChoice{
                {"EUR", "USD"}, "", [&changes](const QString &value) { changes.append(value); }},
            &window);
        window.show();
        auto *select = bar->findChild<PdfSelect *>("journal-currency-filter");
        chooseOption(*select, "USD");
        QCOMPARE(changes, QStringList{"USD"});
        QTest::qWait(50);
        QCOMPARE(guard.calls, 0);
        QCOMPARE(fixture.requestsTo("GET", "/performance"), loads);
        // The select goes back to the value it was given and does not keep the user's pick. Only
        // setJournalCurrency moves it, so the owner of the filter must pass the new value back.
        QCOMPARE(select->currentText(), QString("All currencies"));
        bar->setJournalCurrency(JournalCurrencyChoice{{"EUR", "USD"}, "USD", nullptr});
        QCOMPARE(select->currentText(), QString("USD"));
    }

    void monthChosenAfterTheBarWentIsIgnored()
    {
        ControllerFixture fixture;
        QVERIFY(signInWith(fixture));
        const QString before = scopeOf(fixture.controller());
        const int loads = fixture.requestsTo("GET", "/performance");
        TestGuard guard;
        QWidget window;
        auto *bar = new PdfScopeBar(fixture.controller(), guard.function(), true,
                                    JournalCurrencyChoice{{"EUR"}, "", nullptr}, &window);
        window.show();
        QTest::mouseClick(bar->findChild<QPushButton *>("journal-month-filter"), Qt::LeftButton);
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        // The dialog stays open and usable after the bar is gone, so its answer arrives with no
        // bar to apply it. The month must then be dropped without asking the guard or touching the
        // controller.
        delete bar;
        QTest::mouseClick(byText<QPushButton>(*dialog, "Jan"), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(guard.calls, 0);
        QCOMPARE(fixture.requestsTo("GET", "/performance"), loads);
        QCOMPARE(scopeOf(fixture.controller()), before);
    }

    void datePickerStartsInsideItsRange_data()
    {
        QTest::addColumn<QString>("month");
        QTest::addColumn<QDate>("start");
        // 31,622,400 seconds are 366 days of 86,400 seconds, so the last date is 366 days from
        // now. Two years ahead is therefore always past it.
        const QDate last = QDateTime::currentDateTime().addSecs(31'622'400).date();
        const QDate beyond = QDate::currentDate().addYears(2);
        QTest::newRow("inside") << "2025-06" << QDate(2025, 6, 1);
        // A month outside the range opens on the nearer end: the last date here, and 1 January
        // 1970 for "1969-05". Text that does not parse opens on today instead.
        QTest::newRow("after the last date") << beyond.toString("yyyy-MM") << last;
        QTest::newRow("before 1970") << "1969-05" << QDate(1970, 1, 1);
        QTest::newRow("does not parse") << "June" << QDate::currentDate();
    }

    void datePickerStartsInsideItsRange()
    {
        QFETCH(QString, month);
        QFETCH(QDate, start);
        ControllerFixture fixture;
        ambrel::test::waitFor(fixture.controller().selectScope(std::nullopt, QStringLiteral("month"), month));
        TestGuard guard;
        QWidget window;
        auto *bar = new PdfScopeBar(fixture.controller(), guard.function(), true, std::nullopt, &window);
        window.show();
        // The button shows the stored text as it is, so even "June" finds it.
        QTest::mouseClick(byText<QPushButton>(*bar, month), Qt::LeftButton);
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        auto *calendar = dialog->findChild<QCalendarWidget *>("datePicker");
        QCOMPARE(calendar->selectedDate(), start);
        QCOMPARE(calendar->minimumDate(), QDate(1970, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDateTime::currentDateTime().addSecs(31'622'400).date());
        QTest::mouseClick(byText<QPushButton>(*dialog, "Cancel"), Qt::LeftButton);
        QTRY_VERIFY(!openDialog(window));
        QTest::qWait(20);
        // Cancelling neither asks the guard nor writes the adjusted start date back: a stored
        // "1969-05" or "June" stays as it was.
        QCOMPARE(guard.calls, 0);
        QCOMPARE(fixture.controller().journalData().reportingMonth(), month);
    }

    // The picker covers 1970 up to the year after the current one. At either end the button that
    // would leave the range is disabled, while this year allows both directions.
    void monthPickerYearBounds_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        const int nextYear = QDate::currentDate().year() + 1;
        QTest::newRow("1970") << 1970 << false << true;
        QTest::newRow("this year") << nextYear - 1 << true << true;
        QTest::newRow("next year") << nextYear << true << false;
    }

    void monthPickerYearBounds()
    {
        QFETCH(int, year);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        JournalMonthPicker picker(std::nullopt, QDate(year, 6, 1));
        picker.show();
        auto *yearLabel = picker.findChild<QLabel *>("monthPickerYear");
        QCOMPARE(yearLabel->text(), QString::number(year));
        QCOMPARE(byTip(picker, "Previous year")->isEnabled(), previous);
        QCOMPARE(byTip(picker, "Next year")->isEnabled(), next);
        // Steps with a button that the row says is enabled: from 1970 forward to 1971, from the
        // other years back by one.
        QToolButton *step = byTip(picker, previous ? "Previous year" : "Next year");
        QTest::mouseClick(step, Qt::LeftButton);
        QCOMPARE(yearLabel->text(), QString::number(previous ? year - 1 : year + 1));
    }

    void monthPickerMarksTheSelectedMonth()
    {
        JournalMonthPicker picker(QStringLiteral("2024-05"), QDate(2024, 5, 1));
        picker.show();
        QCOMPARE(picker.windowTitle(), QString("Choose a month"));
        QStringList months;
        QStringList marked;
        for (QPushButton *button : picker.findChildren<QPushButton *>()) {
            // Only the month buttons are checkable, which keeps "All time" and "Cancel" out of the
            // list.
            if (!button->isCheckable()) continue;
            months.append(button->text());
            if (button->isChecked()) marked.append(button->text());
        }
        QCOMPARE(months, (QStringList{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
                                      "Nov", "Dec"}));
        QCOMPARE(marked, QStringList{"May"});
        // The mark must also reach assistive technology, so the accessible state is checked
        // besides the button itself.
        QAccessibleInterface *may = QAccessible::queryAccessibleInterface(byText<QPushButton>(picker, "May"));
        QVERIFY(may->state().checked);
        QTest::mouseClick(byTip(picker, "Previous year"), Qt::LeftButton);
        // The mark belongs to May 2024 and not to May of any year, so stepping back to 2023 clears
        // it.
        QVERIFY(!byText<QPushButton>(picker, "May")->isChecked());
    }

    // "All time" is an answer and gives a value, whereas Cancel and Escape give none. A caller can
    // thus tell clearing the month from backing out.
    void monthPickerAnswers_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("answer");
        QTest::newRow("a month") << "Mar" << true << "2024-03";
        QTest::newRow("a month of another year") << "previous, Dec" << true << "2023-12";
        QTest::newRow("all time") << "All time" << true << "";
        QTest::newRow("cancel") << "Cancel" << false << "";
        QTest::newRow("escape") << "" << false << "";
    }

    void monthPickerAnswers()
    {
        QFETCH(QString, press);
        QFETCH(bool, answered);
        QFETCH(QString, answer);
        QWidget window;
        window.resize(800, 600);
        window.show();
        // The dialog is already open when choose returns, so it can be looked up at once. The task
        // is kept and awaited only after the click that finishes it.
        auto task = JournalMonthPicker::choose(&window, std::nullopt, QDate(2024, 8, 1));
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // A row that names no button stands for the Escape key.
        if (press.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (press.startsWith("previous, ")) {
            QTest::mouseClick(byTip(*dialog, "Previous year"), Qt::LeftButton);
            // "previous, " is ten characters long, so mid(10) leaves "Dec". After one step back
            // from 2024 that gives "2023-12".
            QTest::mouseClick(byText<QPushButton>(*dialog, press.mid(10)), Qt::LeftButton);
        } else {
            QTest::mouseClick(byText<QPushButton>(*dialog, press), Qt::LeftButton);
        }
        const std::optional<QString> result = ambrel::test::waitFor(std::move(task));
        QCOMPARE(result.has_value(), answered);
        if (answered) QCOMPARE(*result, answer);
    }

    void monthPickerScrollsInAShortWindow()
    {
        QWidget window;
        window.resize(800, 260);
        window.show();
        auto task = JournalMonthPicker::choose(&window, std::nullopt, QDate(2024, 8, 1));
        QDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        // The dialog must fit into the 260 pixel height of its window; the retry allows for the
        // resize to happen after opening.
        QTRY_VERIFY(dialog->height() <= 260);
        auto *scroll = dialog->findChild<QAbstractScrollArea *>("monthPickerScroll");
        QCOMPARE(scroll->width(), 310);
        // A scroll range above zero proves that the months are taller than the visible area and
        // can still be reached by scrolling.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Lets the task finish while the window it was given still exists.
        ambrel::test::waitFor(std::move(task));
    }
};

// Supplies main with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestScopeBar)
#include "test_scope_bar.moc"
