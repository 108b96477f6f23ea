#include "ui/text_area.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace ambrel;

namespace {

// Opens the protected mime-data entry points, as a paste or a drop reaches them.
class OpenTextArea : public TextArea {
public:
    using TextArea::canInsertFromMimeData;
    using TextArea::insertFromMimeData;
};

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyJournalTheme(Brightness::light); }

    void pasteOfAnEmptyClipboardKeepsTheText_data()
    {
        QTest::addColumn<bool>("viaMenu");
        QTest::newRow("Ctrl+V") << false;
        QTest::newRow("Paste") << true;
    }

    // A clipboard whose owner has gone offers data with no formats at all.
    void pasteOfAnEmptyClipboardKeepsTheText()
    {
        QFETCH(bool, viaMenu);
        QWidget window;
        auto *area = new TextArea(QStringLiteral("unsaved review"), &window);
        window.show();
        area->setFocus();
        area->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
        if (viaMenu)
            area->paste();
        else
            QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(area->toPlainText(), QStringLiteral("unsaved review"));
        QGuiApplication::clipboard()->setText(QStringLiteral(" kept"));
        area->paste();
        QCOMPARE(area->toPlainText(), QStringLiteral("unsaved review kept"));
    }

    void dataWithoutTextIsRefused_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no formats") << QStringList() << false;
        QTest::newRow("only an image") << QStringList{QStringLiteral("image/png")} << false;
        QTest::newRow("plain text") << QStringList{QStringLiteral("text/plain")} << true;
    }

    // A drop goes through the same check as a paste.
    void dataWithoutTextIsRefused()
    {
        QFETCH(QStringList, formats);
        QFETCH(bool, accepted);
        OpenTextArea area;
        QMimeData data;
        for (const QString &format : formats)
            data.setData(format, QByteArrayLiteral("dropped"));
        QCOMPARE(area.canInsertFromMimeData(&data), accepted);
        area.insertFromMimeData(&data);
        QCOMPARE(area.toPlainText(), accepted ? QStringLiteral("dropped") : QString());
    }

    void lineEditPasteOfAnEmptyClipboardIsHarmless()
    {
        QLineEdit field(QStringLiteral("name"));
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
        field.paste();
        QCOMPARE(field.text(), QStringLiteral("name"));
    }

    void tabLeavesTheTextArea_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }

    void tabLeavesTheTextArea()
    {
        QFETCH(bool, backwards);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(QStringLiteral("Before"));
        auto *area = new TextArea;
        auto *after = new QPushButton(QStringLiteral("After"));
        layout->addWidget(before);
        layout->addWidget(area);
        layout->addWidget(after);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        area->setFocus();
        QTRY_VERIFY(area->hasFocus());
        QTest::keyClick(area, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_VERIFY((backwards ? before : after)->hasFocus());
        QCOMPARE(area->toPlainText(), QString());
    }

    void ctrlTabTypesATabWhereAllowed_data()
    {
        QTest::addColumn<bool>("insertable");
        QTest::newRow("allowed") << true;
        QTest::newRow("refused") << false;
    }

    void ctrlTabTypesATabWhereAllowed()
    {
        QFETCH(bool, insertable);
        TextArea area;
        area.setTabInsertable(insertable);
        QTest::keyClick(&area, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(area.toPlainText(), insertable ? QStringLiteral("\t") : QString());
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
