/*
 * Drives the playbooks page as a signed-in user would, against an in-process service, and checks
 * what the page shows, what it holds in its state and what it sends to be stored. Apart from the
 * review state table, a test signs in, stores any records it needs, opens the page and then acts
 * on it. The order matters, because the page picks its first playbook from the documents loaded by
 * then. Page actions that open a dialog run as coroutines, so the answer is armed beforehand on a
 * timer and pressed while the test waits. The fixture and the window are shared members, dropped
 * after each test.
 */
#include "accounts/auth.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "demo/demo_seed.h"
#include "journal/playbooks_workspace.h"
#include "journal/review_badge.h"
#include "journal/workspace_documents.h"
#include "support/controller_fixture.h"
#include "support/service_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/navigation_scope.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace ambrel;

namespace {

// signIn both creates the user and logs in with this pair, so the two steps always agree.
const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("a long password!");

// Answers the next dialog that opens: fills its line field when `text` is given, then presses `button`.
void answerNextDialog(const QString &button, std::optional<QString> text = std::nullopt)
{
    // Call this before the action that opens the dialog: the test is then busy waiting for that
    // action, and only the timer still gets a turn. The timer belongs to the application, so it
    // outlives this function and keeps polling until a visible dialog has the wanted button.
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(top);
            if (!dialog || !dialog->isVisible()) continue;
            // The text goes in before the button is looked for, so it is in place when the click
            // reads the field. A tick that finds no matching button just sets the same text again
            // on the next one.
            if (text) {
                if (auto *field = dialog->findChild<QLineEdit *>()) field->setText(*text);
            }
            if (auto *target = test::findByText<QPushButton>(*dialog, button)) {
                // The timer is stopped before the click, because whatever the click starts may
                // open another dialog, and one call must answer only one. deleteLater puts off the
                // deletion until this handler has returned. The return after the click matters
                // too: closing the dialog may destroy widgets that the copied list still points
                // to.
                timer->deleteLater();
                timer->stop();
                target->click();
                return;
            }
        }
    });
    timer->start();
}

// Returns null while the dialog is not up, so a caller can poll it. The object name tells it apart
// from other dialogs, and the visibility check skips one that is already closed.
QDialog *shownChecklistDialog()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(top);
        if (dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("checklistItemDialog"))
            return dialog;
    }
    return nullptr;
}

// Throws if the text is not valid JSON or its top level is not an object, so a badly written data
// row fails loudly.
boost::json::object parsed(const std::string &text)
{
    return boost::json::parse(text).as_object();
}

// What the user reads once the widgets the last rebuild added are shown.
QStringList shownTexts(QWidget &page)
{
    QApplication::processEvents();
    return test::visibleTexts(page);
}

// Pending events run first so that cards added by the last rebuild have been shown. isHidden looks
// at the card's own flag, not its ancestors', so a card counts even when the panel around it is
// not on screen.
QStringList cardNames(PlaybooksWorkspace &page)
{
    QApplication::processEvents();
    QStringList names;
    for (QPushButton *card : page.findChildren<QPushButton *>(QStringLiteral("playbookCard")))
        if (!card->isHidden()) names << card->accessibleName();
    return names;
}

// The label must exist under this object name, since the result of findChild is used directly. An
// empty string is a real answer here: it means the footer claims nothing.
QString statusText(PlaybooksWorkspace &page)
{
    return page.findChild<QLabel *>(QStringLiteral("playbookStatus"))->text();
}

QString headerText(PlaybooksWorkspace &page)
{
    return page.findChild<QLabel *>(QStringLiteral("playbookHeader"))->text();
}

} // namespace

// Qt Test runs each private slot as a test, feeds it from the slot of the same name ending in
// _data if there is one, and calls cleanup after it. Helpers therefore sit in plain private
// sections, where they are not taken for tests.
class PlaybooksTest : public QObject {
    Q_OBJECT

private:
    // The page keeps working with this fixture's controller, so the fixture must outlive the
    // window. Members are destroyed in reverse order, which gives the same result as cleanup does
    // by hand.
    std::unique_ptr<test::ControllerFixture> f_;
    std::unique_ptr<QWidget> window_;

    // A real user of the in-process service, optionally with the demo journal, signed in.
    void signIn(bool demo)
    {
        f_ = std::make_unique<test::ControllerFixture>();
        const service::User user = service::createUser(f_->service().store(), kEmail.toStdString(), "Ada",
                                                       "owner", kPassword.toStdString(), 1000);
        // The journal has to be in the store before the login, because the documents are already
        // expected to be loaded when the login completes.
        if (demo) service::seedDemoJournal(f_->service().store(), user.id);
        test::waitFor(f_->controller().login(kEmail, kPassword, true));
        QVERIFY(f_->controller().session().isSignedIn());
        QVERIFY(f_->controller().documents().loaded());
    }

    PlaybooksWorkspace &openPage()
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 820);
        // The window owns the page, so resetting window_ deletes it and the returned reference is
        // good only until cleanup. The page is created before the window is shown, and so becomes
        // visible along with it.
        auto *page = new PlaybooksWorkspace(f_->controller(), window_.get());
        page->resize(1280, 820);
        window_->show();
        return *page;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The window goes first, so the page is destroyed while the controller it was given still
        // exists.
        window_.reset();
        f_.reset();
    }

    void opensEmptyOnSetup()
    {
        signIn(false);
        auto &page = openPage();
        QVERIFY(!page.state().selected);
        QCOMPARE(page.state().tab, 0);
        QCOMPARE(headerText(page), "New playbook");
        QTRY_VERIFY(shownTexts(page).contains("Your process starts with a playbook."));
        // Nothing has been stored yet, so the footer does not claim "Saved".
        QCOMPARE(statusText(page), QString());
    }

    // The first record is opened even though it is archived, while the card list leaves it out:
    // "Old" fills the header and "Active" is the only card. With a playbook to open, the page
    // starts on tab 1 instead of tab 0.
    void opensOnFirstPlaybookEvenArchived()
    {
        signIn(false);
        const boost::json::object archived{
            {"name", "Old"}, {"archived", true}, {"checklist", boost::json::array{}}};
        test::waitFor(f_->controller().saveDocument("playbook", "playbook_1", archived));
        test::waitFor(f_->controller().saveDocument(
            "playbook", "playbook_2", boost::json::object{{"name", "Active"}, {"archived", false}}));
        auto &page = openPage();
        QVERIFY(page.state().selected);
        QCOMPARE(page.state().selected->at("document_key").as_string(), "playbook_1");
        QCOMPARE(page.state().tab, 1);
        QCOMPARE(headerText(page), "Old");
        QCOMPARE(cardNames(page), QStringList{"Active"});
    }

    void createAndEditSave()
    {
        signIn(false);
        auto &page = openPage();
        // The stray spaces are deliberate. The stored name loses its outer spaces, while the entry
        // prompt is stored exactly as typed.
        page.state().nameField->setText("  Opening drive ");
        page.state().descriptionField->setPlainText("First hour only");
        page.state().entryPromptField->setText(" Why now? ");
        page.state().lessonPromptField->setText("Keep");
        // Splitting at the commas gives twelve pieces. The two blank ones are dropped and the rest
        // trimmed, which leaves ten tags from "a" to "k"; the space inside "c d" stays.
        page.state().tagsField->setText(" a, ,b ,, c d ,e,f,g,h,i,j,k");
        QCOMPARE(statusText(page), "Unsaved changes");
        test::waitFor(page.save());
        QVERIFY2(!page.state().error, qPrintable(page.state().error.value_or("")));
        QVERIFY(page.state().selected);
        const QString key =
            QString::fromStdString(std::string(page.state().selected->at("document_key").as_string()));
        QVERIFY(key.startsWith("playbook_"));
        bool digits = false;
        // "playbook_" is nine characters long, so the rest of the key must be a plain number. It
        // is a time in microseconds: divided by 1000 it has to lie within 60000 ms, one minute, of
        // the current clock.
        const qint64 micros = key.mid(9).toLongLong(&digits);
        QVERIFY(digits);
        QVERIFY(qAbs(micros / 1000 - QDateTime::currentMSecsSinceEpoch()) < 60000);
        const auto puts = savedPuts(key);
        QCOMPARE(puts.size(), 1u);
        // The whole body is compared as text, so this also pins the order of the fields and the
        // absence of an expected revision on a first save. An empty checklist is still sent, as an
        // empty array.
        QCOMPARE(
            puts[0].second,
            R"({"document":{"name":"Opening drive","description":"First hour only","entry_prompt":" Why now? ",)"
            R"("lesson_prompt":"Keep","tags":["a","b","c d","e","f","g","h","i","j","k"],"checklist":[],)"
            R"("archived":false}})");
        QCOMPARE(page.state().notice.value_or(""),
                 "Playbook saved. Existing reviews keep their assigned version.");
        QCOMPARE(statusText(page), "Saved");
        QCOMPARE(page.state().nameField->text(), "  Opening drive "); // the fields keep what was typed
        QCOMPARE(f_->controller().documents().playbooks().size(), 1u); // the documents were reloaded
        QCOMPARE(cardNames(page), QStringList{"Opening drive"});

        // An existing record goes back under its key with its revision, and its version rises.
        page.state().descriptionField->setPlainText("First two hours");
        test::waitFor(page.save());
        const auto again = savedPuts(key);
        QCOMPARE(again.size(), 2u);
        // The first save left the record at revision 1, so the second one names 1 as the revision
        // it builds on, and the page then holds 2.
        QVERIFY(again[1].second.endsWith(R"(,"expected_revision":1})"));
        QCOMPARE(page.state().selected->at("revision").to_number<int>(), 2);
        QTRY_VERIFY(shownTexts(page).contains("Version 2 / Changes apply to future assignments"));
    }

    // The page loads the record and keeps its revision. The second write goes straight to the
    // store, past the controller, so the page knows nothing of it and its own save is refused.
    void staleRevisionRefusedAndShown()
    {
        signIn(false);
        test::waitFor(
            f_->controller().saveDocument("playbook", "playbook_1", boost::json::object{{"name", "A"}}));
        auto &page = openPage();
        // Someone else saves the same playbook meanwhile.
        service::saveDocument(f_->service().store(), f_->controller().session().userId()->toStdString(),
                              "playbook", "playbook_1", boost::json::object{{"name", "B"}}, std::nullopt);
        page.state().nameField->setText("Mine");
        test::waitFor(page.save());
        QCOMPARE(page.state().error.value_or(""),
                 QString::fromUtf8(service::kDocumentChanged.data(), int(service::kDocumentChanged.size())));
        QTRY_VERIFY(shownTexts(page).contains(*page.state().error));
        // A refused save must not cost the user any work: the typed name stays, the page still
        // counts as changed, and the saving flag is cleared so that another save can be started.
        QVERIFY(page.dirty());
        QCOMPARE(page.state().nameField->text(), "Mine");
        QVERIFY(!page.state().saving);
    }

    void emptyNameSendsNothing()
    {
        signIn(false);
        auto &page = openPage();
        // Only spaces, so the name is empty once trimmed. The save ends with the error before
        // anything is stored, and the playbook list stays empty.
        page.state().nameField->setText("   ");
        test::waitFor(page.save());
        QCOMPARE(page.state().error.value_or(""), "Name your playbook.");
        QTRY_VERIFY(shownTexts(page).contains("Name your playbook."));
        QVERIFY(!page.state().saving);
        QVERIFY(f_->controller().documents().playbooks().empty());
        // Typing a name takes the error away.
        page.state().nameField->setText("Opening range");
        QVERIFY(!page.state().error);
        QTRY_VERIFY(!shownTexts(page).contains("Name your playbook."));
    }

    void fingerprintUsesUntrimmedFields_data()
    {
        // The values are object names, which the test uses to find the field to edit.
        QTest::addColumn<QString>("field");
        QTest::newRow("name") << "playbookName";
        QTest::newRow("entry") << "playbookEntryPrompt";
        QTest::newRow("lesson") << "playbookLessonPrompt";
        QTest::newRow("tags") << "playbookTags";
    }

    void fingerprintUsesUntrimmedFields()
    {
        QFETCH(QString, field);
        signIn(false);
        test::waitFor(f_->controller().saveDocument(
            "playbook", "playbook_1",
            boost::json::object{
                {"name", "A"}, {"entry_prompt", "A"}, {"lesson_prompt", "A"}, {"tags", {"A"}}}));
        auto &page = openPage();
        QVERIFY(!page.dirty());
        auto *edit = page.findChild<QLineEdit *>(field);
        // For the name, "A" becomes "A ", which trimming would make equal again. The page can only
        // turn dirty here if it compares the text as typed. Trimming it back to "A" matches the
        // stored state, so "Saved" returns without a save.
        edit->setText(edit->text() + " ");
        QVERIFY(page.dirty());
        QCOMPARE(statusText(page), "Unsaved changes");
        edit->setText(edit->text().trimmed());
        QVERIFY(!page.dirty());
        QCOMPARE(statusText(page), "Saved");
    }

    void cancelRestoresStoredValues()
    {
        signIn(false);
        test::waitFor(
            f_->controller().saveDocument("playbook", "playbook_1", boost::json::object{{"name", "A"}}));
        auto &page = openPage();
        page.state().nameField->setText("Typed");
        // No dialog answer is armed and the field is read straight after the click, so Cancel has
        // to restore the stored values at once and without a question.
        test::findByText<QPushButton>(page, "Cancel")->click();
        QCOMPARE(page.state().nameField->text(), "A");
        QCOMPARE(statusText(page), "Saved");
    }

    void checklistCapAndEditKeepsId()
    {
        signIn(false);
        auto &page = openPage();
        page.setTab(1);
        auto *add = test::findByText<QPushButton>(page, "Add item");
        for (int i = 0; i < PlaybooksWorkspace::kMaxChecklistItems; ++i) {
            // Checked before each addition, so the button must stay enabled up to and including
            // the twelfth item and go off only after it.
            QVERIFY(add->isEnabled());
            answerNextDialog("Save", QStringLiteral("  Step %1  ").arg(i));
            test::waitFor(page.item());
        }
        QCOMPARE(page.state().checklist.size(), 12u);
        QVERIFY(!add->isEnabled());
        QCOMPARE(page.state().checklist[0].at("text").as_string(), "Step 0");
        // auto makes a copy of the string here, so the comparison after the edit is against the
        // old id and not against whatever the item holds by then.
        const auto id = page.state().checklist[3].at("id").as_string();
        QVERIFY(id.starts_with("step_"));
        QVERIFY(page.state().checklist[2].at("id") != page.state().checklist[3].at("id"));

        answerNextDialog("Save", QStringLiteral("Changed"));
        test::waitFor(page.item(3));
        QCOMPARE(page.state().checklist[3].at("id").as_string(), id);
        QCOMPARE(page.state().checklist[3].at("text").as_string(), "Changed");

        // The field is filled in here as well, so the check proves that Cancel drops a changed
        // text, not merely that nothing was typed.
        answerNextDialog("Cancel", QStringLiteral("Ignored"));
        test::waitFor(page.item(3));
        QCOMPARE(page.state().checklist[3].at("text").as_string(), "Changed");

        // Removing one of the twelve items leaves eleven, which is below the limit, so adding is
        // possible again.
        page.removeItem(0);
        QCOMPARE(page.state().checklist.size(), 11u);
        QVERIFY(add->isEnabled());
    }

    // Enter in the item field saves the item, as the filled button does.
    void enterSavesChecklistItem()
    {
        signIn(false);
        auto &page = openPage();
        page.setTab(1);
        // Started without waiting, because item() finishes only after its dialog closes and this
        // test has to do the typing itself. That is also why the result is polled for further
        // down.
        startDetached(page.item());
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownChecklistDialog()) != nullptr);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("checklistItemField"));
        QTest::keyClicks(field, QStringLiteral("Wait for the close"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(page.state().checklist.size(), 1u);
        QCOMPARE(page.state().checklist[0].at("text").as_string(), "Wait for the close");
    }

    void templateMakesDirtyWithoutSaving()
    {
        signIn(false);
        auto &page = openPage();
        // The template is chosen by its own button in the dialog, so the button text is the
        // template's name. Choosing it fills the editor and moves to tab 1, but stores nothing
        // until save() is called.
        answerNextDialog("Range breakout");
        test::waitFor(page.fromTemplate());
        QCOMPARE(headerText(page), "Range breakout");
        QCOMPARE(statusText(page), "Unsaved changes");
        QCOMPARE(page.state().tab, 1);
        QCOMPARE(page.state().checklist.size(), 3u);
        QCOMPARE(page.state().checklist[2].at("id").as_string(), "chart_evidence");
        QCOMPARE(page.state().entryPromptField->text(), "What confirmed the entry?");
        QVERIFY(f_->controller().documents().playbooks().empty());
        test::waitFor(page.save());
        QCOMPARE(f_->controller().documents().playbooks().size(), 1u);
        const auto &stored = f_->controller().documents().playbooks().front().at("document").as_object();
        QCOMPARE(stored.at("checklist").as_array().size(), 3u);
        QCOMPARE(page.state().notice.value_or(""),
                 "Playbook saved. Existing reviews keep their assigned version.");
        // A change of the checklist after the save makes its notice out of date, as typing does.
        page.removeItem(0);
        QCOMPARE(statusText(page), "Unsaved changes");
        QCOMPARE(page.state().notice, std::nullopt);
    }

    void dirtySelectAsksAndKeepEditingKeeps()
    {
        signIn(false);
        test::waitFor(
            f_->controller().saveDocument("playbook", "playbook_1", boost::json::object{{"name", "A"}}));
        test::waitFor(
            f_->controller().saveDocument("playbook", "playbook_2", boost::json::object{{"name", "B"}}));
        auto &page = openPage();
        page.state().nameField->setText("A edited");
        // Each answer serves one dialog. After "Keep editing" the page is still dirty, so the
        // second select asks again and needs an answer of its own.
        answerNextDialog("Keep editing");
        test::waitFor(page.select(f_->controller().documents().playbooks()[1]));
        QCOMPARE(page.state().selected->at("document_key").as_string(), "playbook_1");
        QCOMPARE(page.state().nameField->text(), "A edited");
        answerNextDialog("Discard changes");
        test::waitFor(page.select(f_->controller().documents().playbooks()[1]));
        QCOMPARE(page.state().selected->at("document_key").as_string(), "playbook_2");
        QCOMPARE(page.state().nameField->text(), "B");
    }

    void linkedTradesAcrossAllTrades()
    {
        signIn(true);
        QVERIFY(f_->controller().documents().playbooks().size() >= 2);
        const auto &record = f_->controller().documents().playbooks().front();
        const QString key = QString::fromStdString(std::string(record.at("document_key").as_string()));
        const auto linked = PlaybooksWorkspace::linkedTrades(f_->controller().journalData(), key);
        QVERIFY(!linked.empty());
        // Counts the links independently of linkedTrades, by going through every trade in the
        // journal. The order of the conditions matters: a trade may have no review, a review that
        // is not an object, or one without a snapshot, and at() would throw on a missing key.
        int expected = 0;
        for (const auto &value : f_->controller().journalData().journal()->at("trades").as_array()) {
            const auto *review = value.as_object().if_contains("review");
            if (review && review->is_object() && review->as_object().contains("playbook_snapshot") &&
                review->at("playbook_snapshot").at("document_key").as_string() == key.toStdString())
                ++expected;
        }
        QCOMPARE(int(linked.size()), expected);
        // A key that no snapshot carries gives an empty list, not an error.
        QVERIFY(PlaybooksWorkspace::linkedTrades(f_->controller().journalData(), "playbook_none").empty());
        auto &page = openPage();
        page.setTab(2);
        QCOMPARE(page.findChildren<QPushButton *>(QStringLiteral("linkedTrade")).size(), expected);
    }

    // A tap on a linked trade with unsaved edits asks once; after "Discard changes" the
    // editor is clean again, so the shell's own check asks nothing more.
    void linkedTradeAsksOnce()
    {
        signIn(true);
        auto &page = openPage();
        page.setTab(2);
        auto rows = page.findChildren<QPushButton *>(QStringLiteral("linkedTrade"));
        // Proves that the selected playbook has linked trades in the demo journal, which taking
        // the first one further down relies on.
        QVERIFY(!rows.isEmpty());
        int asked = 0;
        std::optional<boost::json::object> opened;
        // Stands in for the shell: the page's request to open a trade arrives at the first
        // callback, and the second does nothing. The scope must stay alive until openLinkedTrade
        // has finished.
        PdfNavigationScope scope(
            *window_,
            [&](boost::json::object trade, TradeQueue) -> QCoro::Task<> {
                // The coroutine lambda captures nothing and takes pointers as parameters.
                // Parameters are copied into the coroutine's frame, while captures would live in
                // the temporary lambda object, which is gone once this statement ends. The locals
                // pointed to outlive the coroutine because the test waits for it.
                return [](PlaybooksWorkspace *page, int *asked, std::optional<boost::json::object> *opened,
                          boost::json::object trade) -> QCoro::Task<> {
                    // The shell's guard asks the page again before it opens the review; a dirty
                    // page would show the question a second time.
                    if (page->dirty()) {
                        // Ends without opening the trade, so a page that is still dirty shows up
                        // twice: in the count and in the missing result.
                        ++*asked;
                        co_return;
                    }
                    const bool leave = co_await page->mayLeave();
                    if (leave) *opened = std::move(trade);
                }(&page, &asked, &opened, std::move(trade));
            },
            [](int, QString, std::optional<QString>) -> QCoro::Task<> { co_return; });
        page.state().nameField->setText("edited");
        const auto trades = PlaybooksWorkspace::linkedTrades(
            f_->controller().journalData(),
            QString::fromStdString(std::string(page.state().selected->at("document_key").as_string())));
        // Only one answer is armed. A second question from mayLeave would find nobody to press its
        // button, and the trade would not open.
        answerNextDialog("Discard changes");
        test::waitFor(page.openLinkedTrade(trades[0]));
        QCOMPARE(asked, 0);
        QVERIFY(opened);
        QCOMPARE(opened->at("id"), trades[0].at("id"));
        QVERIFY(!page.dirty());
        // Discarding has put the stored name back in the field, so it matches the header again
        // instead of reading "edited".
        QCOMPARE(page.state().nameField->text(), headerText(page));
    }

    void reviewStates_data()
    {
        QTest::addColumn<QString>("trade");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        QTest::newRow("reviewed") << R"({"review":{"status":"reviewed"}})"
                                  << "reviewed"
                                  << "Reviewed";
        QTest::newRow("none") << R"({})"
                              << "to_review"
                              << "To review";
        QTest::newRow("lessons") << R"({"review":{"lessons":"x"}})"
                                 << "draft"
                                 << "Draft";
        // A timestamp alone is enough to make a review a draft, even with nothing written in it.
        QTest::newRow("updated") << R"({"review":{"updated_at":"2026-01-01T00:00:00Z"}})"
                                 << "draft"
                                 << "Draft";
        // A field that is present but empty does not count as a start, so the trade is still to be
        // reviewed.
        QTest::newRow("empty") << R"({"review":{"entry_reason":""}})"
                               << "to_review"
                               << "To review";
        // An unfamiliar status passes through as the state unchanged, while its label falls back
        // to "To review".
        QTest::newRow("other") << R"({"review":{"status":"later"}})"
                               << "later"
                               << "To review";
    }

    void reviewStates()
    {
        QFETCH(QString, trade);
        QFETCH(QString, state);
        QFETCH(QString, label);
        const auto record = parsed(trade.toStdString());
        QCOMPARE(reviewState(record), state);
        QCOMPARE(reviewLabel(record), label);
        // The badge must show the same words as reviewLabel, so the two cannot drift apart.
        QCOMPARE(ReviewBadge(record).text(), label);
    }

private:
    // The bodies of the PUTs the page sent for the playbook `key`.
    std::vector<std::pair<QString, QString>> savedPuts(const QString &key)
    {
        std::vector<std::pair<QString, QString>> puts;
        const std::string path = "/workspace/documents/playbook/" + key.toStdString();
        // Reads what the service's server recorded, not the page's state, so the tests see what
        // was really sent. The path goes first in each pair and the body second.
        for (const auto &request : f_->service().server().requestsTo("PUT", path))
            puts.emplace_back(QString::fromStdString(request.path), QString::fromStdString(request.body));
        return puts;
    }
};

// Supplies main with the application object that widgets need. The include after it brings in the
// generated meta-object code, which a Q_OBJECT class defined in a source file needs in this same
// file.
QTEST_MAIN(PlaybooksTest)
#include "test_playbooks.moc"
