#include "core/controller.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/theme.h"
#include "workspace/workspace_controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QTest>

using namespace ambrel;
using namespace ambrel::test;

namespace {

QAbstractButton *buttonNamed(QWidget &root, const QString &text)
{
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The texts of the marked segments, as assistive technologies read them (checked = selected).
QStringList markedTexts(QWidget &root)
{
    QStringList marked;
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->isChecked()) marked.append(button->text());
    }
    return marked;
}

SelectOptions letters()
{
    return {{"a", "Alpha"}, {"b", "Bravo"}, {"c", "Charlie"}};
}

} // namespace

class TestWorkspaceControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyJournalTheme(Brightness::light); }

    void pillsReportEveryTap_data()
    {
        QTest::addColumn<int>("tapped");
        QTest::newRow("another pill") << 0;
        QTest::newRow("the selected pill") << 1;
        QTest::newRow("the last pill") << 2;
    }

    void pillsReportEveryTap()
    {
        QFETCH(int, tapped);
        QList<int> taps;
        PdfPills pills({"Closed", "Open", "Issues"}, 1, [&taps](int index) { taps.append(index); });
        pills.show();
        const QStringList labels{"Closed", "Open", "Issues"};
        QTest::mouseClick(buttonNamed(pills, labels[tapped]), Qt::LeftButton);
        QCOMPARE(taps, QList<int>{tapped});
        // The caller marks the choice; a tap alone leaves the marking as it was.
        QCOMPARE(markedTexts(pills), QStringList{"Open"});
    }

    void pillsMarkTheSelectedIndex_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("first") << 0 << QStringList{"Closed"};
        QTest::newRow("last") << 2 << QStringList{"Issues"};
        QTest::newRow("past the end") << 3 << QStringList{};
        QTest::newRow("negative") << -1 << QStringList{};
    }

    void pillsMarkTheSelectedIndex()
    {
        QFETCH(int, selected);
        QFETCH(QStringList, marked);
        PdfPills pills({"Closed", "Open", "Issues"}, 1, nullptr);
        pills.setSelected(selected);
        QCOMPARE(markedTexts(pills), marked);
        for (QAbstractButton *pill : pills.findChildren<QAbstractButton *>()) {
            QCOMPARE(pill->font().weight(), pill->isChecked() ? QFont::DemiBold : QFont::Normal);
        }
    }

    void selectShowsTheValueOrTheFirstOption_data()
    {
        QTest::addColumn<SelectOptions>("options");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a key") << letters() << "b"
                               << "Bravo";
        QTest::newRow("not a key") << letters() << "z"
                                   << "Alpha";
        QTest::newRow("empty value, not a key") << letters() << ""
                                                << "Alpha";
        QTest::newRow("no options") << SelectOptions{} << "b"
                                    << "";
    }

    void selectShowsTheValueOrTheFirstOption()
    {
        QFETCH(SelectOptions, options);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        int calls = 0;
        PdfSelect select("Account", value, 215, options, [&calls](const QString &) { ++calls; });
        select.show();
        QCOMPARE(select.currentText(), shown);
        QCOMPARE(select.accessibleName(), QString("Account"));
        QCOMPARE(calls, 0);
    }

    void selectReportsAChoiceAndKeepsTheCallersValue()
    {
        QStringList chosen;
        PdfSelect select("Phase", "a", 215, letters(), [&chosen](const QString &key) { chosen.append(key); });
        select.show();
        QCOMPARE(select.count(), 3);
        chooseOption(select, "Charlie");
        QCOMPARE(chosen, QStringList{"c"});
        QCOMPARE(select.currentText(), QString("Alpha"));
        select.setValue("c");
        QCOMPARE(select.currentText(), QString("Charlie"));
    }

    void selectFitsTheWindow_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("width");
        QTest::newRow("room to spare") << 900 << 215;
        QTest::newRow("exactly room") << 315 << 215;
        QTest::newRow("narrow window") << 260 << 160;
    }

    void selectFitsTheWindow()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, width);
        QWidget window;
        window.resize(windowWidth, 200);
        auto *select = new PdfSelect("Account", "a", 215, letters(), nullptr, &window);
        window.show();
        QTRY_COMPARE(select->width(), width);
        window.resize(1200, 200);
        QTRY_COMPARE(select->width(), 215);
    }

    void modeSwitchMarksTheEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("paper") << "paper" << QStringList{"Paper"};
        QTest::newRow("live") << "live" << QStringList{"Live"};
        QTest::newRow("neither") << "demo" << QStringList{};
    }

    void modeSwitchMarksTheEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(QStringList, marked);
        ControllerFixture fixture;
        // Without a sign-in the environment changes and nothing is loaded.
        ambrel::test::waitFor(fixture.controller().selectEnvironment(environment));
        PdfModeSwitch modeSwitch(fixture.controller(), false, nullptr);
        QCOMPARE(markedTexts(modeSwitch), marked);
        QCOMPARE(fixture.requestsTo("GET", "/performance"), 0);
    }

    void modeSwitchReportsEveryTap_data()
    {
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<QString>("reported");
        QTest::newRow("the other segment") << "Live"
                                           << "live";
        QTest::newRow("the marked segment") << "Paper"
                                            << "paper";
    }

    void modeSwitchReportsEveryTap()
    {
        QFETCH(QString, tapped);
        QFETCH(QString, reported);
        ControllerFixture fixture;
        QStringList changes;
        PdfModeSwitch modeSwitch(fixture.controller(), true,
                                 [&changes](const QString &value) { changes.append(value); });
        modeSwitch.show();
        QCOMPARE(visibleTexts(modeSwitch), (QStringList{"Paper", "Live"}));
        QTest::mouseClick(buttonNamed(modeSwitch, tapped), Qt::LeftButton);
        QCOMPARE(changes, QStringList{reported});
        QCOMPARE(markedTexts(modeSwitch), QStringList{"Paper"});
    }

    void modeSwitchHeights_data()
    {
        QTest::addColumn<bool>("tall");
        QTest::addColumn<int>("height");
        QTest::newRow("tall") << true << 31;
        QTest::newRow("short") << false << 28;
    }

    void modeSwitchHeights()
    {
        QFETCH(bool, tall);
        QFETCH(int, height);
        ControllerFixture fixture;
        PdfModeSwitch modeSwitch(fixture.controller(), tall, nullptr);
        modeSwitch.show();
        for (QAbstractButton *segment : modeSwitch.findChildren<QAbstractButton *>())
            QCOMPARE(segment->height(), height);
    }
};

QTEST_MAIN(TestWorkspaceControls)
#include "test_workspace_controls.moc"
