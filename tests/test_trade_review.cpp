// The trade review: its form rules, loading and saving the reflection on this
// computer and the review on the in-process service, playbook assignment, and
// the leave checks of the review in the shell and as a page of its own.
#include "accounts/auth.h"
#include "core/controller.h"
#include "core/device_notes.h"
#include "core/tasks.h"
#include "journal/classic_device_evidence.h"
#include "journal/trade_detail.h"
#include "journal/trade_snapshot_panel.h"
#include "journal/trade_views.h"
#include "journal/workspace_documents.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/service_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/desktop_frame.h"
#include "workspace/workspace.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QCoroTimer>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("a long password!");
// The message that save leaves while the device notes are not open. It is compared word for word,
// so the two texts must change together.
const QString kNotesClosed = QStringLiteral("Device notes could not open. Reopen this review and retry.");

// Answers the next dialog that opens: fills its line field when `text` is given, then presses `button`.
// Counts the dialogs it saw in `seen`, when given.
void answerNextDialog(const QString &button, std::optional<QString> text = std::nullopt, int *seen = nullptr)
{
    // Must be called before the step that opens the dialog, since the caller then waits inside
    // that step. The timer belongs to the application and goes on ticking in the dialog's own
    // event loop. It keeps looking until it finds its button, so one that is never used would
    // answer some later dialog.
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    // The counter is captured as a bare pointer, so the caller's variable must stay alive until
    // the dialog has been answered.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text, seen] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(top);
            // A closed dialog can still be among the top-level widgets until it is deleted, so
            // only a visible one counts.
            if (!dialog || !dialog->isVisible()) continue;
            if (text) {
                if (auto *field = dialog->findChild<QLineEdit *>()) field->setText(*text);
            }
            if (auto *target = test::findByText<QPushButton>(*dialog, button)) {
                // The count and the stop come before the click. The click may run a long chain of
                // work or open another dialog, and a timer still running would answer that one as
                // well.
                if (seen) ++*seen;
                timer->deleteLater();
                timer->stop();
                target->click();
                return;
            }
        }
    });
    timer->start();
}

// Looks for any visible dialog, for tests that must prove that none was left open.
bool dialogOpen()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(top) && top->isVisible()) return true;
    return false;
}

// Gives the PUT requests that arrived after the first `from` requests. Callers note the request
// count just before the step they test; loads that the step also causes are GETs and drop out
// here.
std::vector<service::RecordedRequest> putsSince(test::ControllerFixture &f, std::size_t from)
{
    std::vector<service::RecordedRequest> puts;
    const auto all = f.service().server().requests();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].method == "PUT") puts.push_back(all[i]);
    return puts;
}

// The lesson prompt is only blanks, so the card has to use its own wording for it. The ids wait,
// stop and size are the keys under which answers are stored and sent.
const boost::json::object kPlaybook = boost::json::parse(R"({"name":"Opening range",
    "entry_prompt":"Which level broke?","lesson_prompt":"   ",
    "checklist":[{"id":"wait","text":"Waited for the close"},{"id":"stop","text":"Stop beyond the range"},
                 {"id":"size","text":"Sized to plan"}]})")
                                          .as_object();

} // namespace

// Each test starts from a service and a signed-in controller of its own. Most of them open a
// review with open, change it through reviewForm() and checklist(), save, and then compare three
// things: the state on screen, the PUT requests the service received, and the note kept on this
// computer.
class TestTradeReview : public QObject {
    Q_OBJECT

private:
    // A workspace with blank pages, shown in `window` at 1280×820, for the review it opens.
    Workspace *showWorkspace(QWidget &window)
    {
        // The layout and the workspace become children of the window, so the caller must keep the
        // window for as long as it uses the returned pointer.
        auto *layout = new QVBoxLayout(&window);
        // The function given last builds a plain empty widget for every page, so these tests do
        // not depend on what the real pages show.
        auto *workspace = new Workspace(controller(), WorkspaceTiming(), nullptr,
                                        [](const Workspace::BodyKey &) { return new QWidget; });
        layout->addWidget(workspace);
        window.resize(1280, 820);
        window.show();
        return workspace;
    }
    // Declared before the window, so that the window and the review inside it are destroyed first
    // even if cleanup does not run.
    std::unique_ptr<test::ControllerFixture> f_;
    std::unique_ptr<QWidget> window_;
    std::string userId_;
    std::int64_t plainTrade_ = 0;    // no review on the service
    std::int64_t playbookTrade_ = 0; // a review with texts, tags, answers and a playbook version

    JournalController &controller() { return f_->controller(); }

    // Writes the user, playbook, account, trades and review straight into the service's store and
    // only then logs in, so the journal loaded by the login already holds them.
    void signIn()
    {
        f_ = std::make_unique<test::ControllerFixture>();
        service::Store &store = f_->service().store();
        userId_ =
            service::createUser(store, kEmail.toStdString(), "Ada", "owner", kPassword.toStdString(), 1000)
                .id;
        // The saved document's revision goes into the snapshot below; it is the version number
        // that the review card shows.
        const boost::json::object record =
            service::saveDocument(store, userId_, "playbook", "opening", kPlaybook, std::nullopt);
        {
            // The braces limit how long this handle on the store is held. It is gone before the
            // login, which the service has to answer from the same store.
            auto db = store.lock();
            db.prepare(
                  "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                  "VALUES (?, 'Swing account', 'paper', 'tradingview', 'USD', '2026-01-01T00:00:00.000Z')")
                .bind(1, userId_)
                .run();
            // Read at once, because the next insert replaces it with its own id.
            const std::int64_t account = db.lastInsertId();
            // The first trade is EURUSD without a review, the second GBPUSD with one. The second
            // lies 86400000 ms, one day, earlier, and each is open for 60000 ms, one minute. Both
            // carry position id P-7, which the test about two closes of one position relies on.
            for (int i = 0; i < 2; ++i) {
                db.prepare(
                      "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                      "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                      "commission_currency, pnl_basis, source_position_id) VALUES (?, ?, ?, 'long', 1, 1.1, "
                      "1.2, ?, ?, 'USD', 10, 1, 0, 9, 'USD', 'fills', 'P-7')")
                    .bindAll(userId_, account, i == 0 ? "EURUSD" : "GBPUSD", 1772463540000 - i * 86400000LL,
                             1772463600000 - i * 86400000LL)
                    .run();
                (i == 0 ? plainTrade_ : playbookTrade_) = db.lastInsertId();
            }
            // Copies the whole playbook into the review together with its revision, so the card
            // can be built from the review alone.
            const boost::json::object snapshot{
                {"document_key", "opening"}, {"revision", record.at("revision")}, {"document", kPlaybook}};
            // Only wait is answered, so of the three checklist items one is confirmed and two are
            // unanswered. Tests count on these numbers.
            db.prepare("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, "
                       "checklist_answers, "
                       "playbook_snapshot, updated_at) VALUES (?, 'Service reason', 'Service lessons', "
                       "'[\"breakout\",\"london\"]', 'reviewed', '{\"wait\":true}', ?, 1772470000000)")
                .bindAll(playbookTrade_, boost::json::serialize(snapshot))
                .run();
        }
        // A failed check only leaves signIn, but Qt Test then skips the test itself because this
        // runs inside init.
        QVERIFY(test::waitFor(controller().login(kEmail, kPassword, true)));
        QVERIFY(controller().documents().loaded());
    }

    // Returns a plain copy of the journal's record, which tests may edit freely. An unknown id
    // gives an empty object, and reading its id would then throw.
    boost::json::object trade(std::int64_t id)
    {
        for (const auto *record : controller().journalData().journalTrades())
            if (record->at("id").as_int64() == id) return toJsonObject(*record);
        return {};
    }

    // Shows a review in a new window of its own. This destroys the window of the previous call, so
    // a reference returned earlier must not be used again. Tests that need to act while the notes
    // are still opening pass false for waitForNotes.
    TradeDetailState &open(std::int64_t id, bool readOnly = false, bool waitForNotes = true)
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 820);
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        TradeDetail config;
        config.controller = &controller();
        config.trade = trade(id);
        config.readOnly = readOnly;
        // Short delays of 1 ms keep the tests quick. Adding the review to the layout hands it over
        // to the window, which deletes it.
        auto *review = new TradeDetailState(config, TradeDetailTiming{1ms});
        layout->addWidget(review);
        window_->show();
        // A read-only review never opens a store, so waiting for one would only use up the five
        // seconds. A timeout is not reported here; the test notices it when it needs the notes.
        if (waitForNotes && !readOnly)
            (void)QTest::qWaitFor([review] { return review->deviceNote().notes() != nullptr; }, 5000);
        return *review;
    }

    // Reads the label on screen instead of asking the form, so the tests check what the user is
    // shown.
    QString status(TradeDetailState &review)
    {
        return review.findChild<QLabel *>(QStringLiteral("reviewStatus"))->text();
    }

    // Presses the real button and lets the event loop run until the save ends, for at most five
    // seconds. It proves only that the save has finished, not that it succeeded, so callers go on
    // to check the message or the dirty state.
    void saveAndWait(TradeDetailState &review)
    {
        QPushButton *button = review.findChild<QPushButton *>(QStringLiteral("saveReview"));
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!review.saving(), 5000);
    }

    // Refreshes the store before looking, then finds the note by the trade's key. The notes must
    // already be open. The result is empty when the trade has no review note.
    std::optional<boost::json::object> reviewNote(TradeDetailState &review, std::int64_t id)
    {
        test::waitFor(review.deviceNote().notes()->refresh());
        return TradeDeviceNote::reviewNoteOf(*review.deviceNote().notes(), DeviceNotes::tradeKey(trade(id)));
    }

private Q_SLOTS:
    void init() { signIn(); }

    void cleanup()
    {
        // The order matters: the window goes first, because its review uses the controller; then
        // work still under way is finished; only then may the fixture with the controller and the
        // service go.
        window_.reset();
        test::finishPendingWork();
        f_.reset();
    }

    // ---- form rules

    void tagRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("count");
        // clang-format off
        QTest::newRow("added trimmed") << "swing" << "  scalp  " << "swing, scalp" << 2;
        // Letter case is ignored when looking for a repeat, so SWING is refused beside swing.
        QTest::newRow("case repeat refused") << "swing" << "SWING" << "swing" << 1;
        QTest::newRow("blank refused") << "swing" << "   " << "swing" << 1;
        // The added text is stored as typed, but a comma separates tags, so reading it back gives
        // two.
        QTest::newRow("comma reads back as two") << "" << "a,b" << "a,b" << 2;
        // Adding also tidies the old text: " x ,, y," is split at the commas, trimmed and freed of
        // empty parts, which leaves x and y, and then z follows.
        QTest::newRow("text normalised") << " x ,, y," << "z" << "x, y, z" << 3;
        // Ten tags is the limit. The refused row still expects blanks after the commas, because
        // the comparison puts the old list through tagList and join.
        QTest::newRow("eleventh refused") << "1,2,3,4,5,6,7,8,9,10" << "11" << "1, 2, 3, 4, 5, 6, 7, 8, 9, 10" << 10;
        // clang-format on
    }

    void tagRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, added);
        QFETCH(QString, after);
        QFETCH(int, count);
        // A refused tag gives no value, and the old list in its tidy form stands in for it. One
        // expected text thus serves for both accepted and refused tags.
        QCOMPARE(TradeReviewForm::withTag(text, added).value_or(TradeReviewForm::tagList(text).join(", ")),
                 after);
        QCOMPARE(TradeReviewForm::tagList(after).size(), count);
    }

    void deletingATagRemovesEveryOccurrence()
    {
        QCOMPARE(TradeReviewForm::withoutTag("x, y, x", "x"), QStringLiteral("y"));
        // Deleting is exact about letter case, unlike adding: removing x leaves X in place.
        QCOMPARE(TradeReviewForm::withoutTag("x, X", "x"), QStringLiteral("X"));
    }

    void tenTagsHideTheAddChip()
    {
        TradeDetailState &review = open(plainTrade_);
        review.reviewForm().setTagsText("1, 2, 3, 4, 5, 6, 7, 8, 9, 10");
        // The chips are rebuilt from the event loop, so it has to run before the search.
        QApplication::processEvents();
        // findChild also finds hidden widgets, so the button has to be gone, not merely out of
        // sight.
        QVERIFY(!review.findChild<QPushButton *>(QStringLiteral("addTag")));
        // Nine tags are left, one below the limit, so the button must come back.
        review.reviewForm().deleteTag("4");
        QApplication::processEvents();
        QVERIFY(review.findChild<QPushButton *>(QStringLiteral("addTag")));
        QCOMPARE(review.reviewForm().tagsText(), QStringLiteral("1, 2, 3, 5, 6, 7, 8, 9, 10"));
    }

    // A tag with "&" shows whole on its chip and marks no shortcut.
    void tagChipShowsAnAmpersand()
    {
        TradeDetailState &review = open(plainTrade_);
        review.reviewForm().setTagsText("R&D");
        QTRY_VERIFY(review.findChild<QPushButton *>(QStringLiteral("tagChip")));
        const QString shown = review.findChild<QPushButton *>(QStringLiteral("tagChip"))->text();
        // Qt draws "&&" on a button as a single ampersand and takes a lone one as the mark of a
        // shortcut key, so the chip's text must hold two for the user to see R&D.
        QCOMPARE(shown, QStringLiteral("R&&D"));
        QVERIFY(QKeySequence::mnemonic(shown).isEmpty());
    }

    void addTagDialog()
    {
        TradeDetailState &review = open(plainTrade_);
        // Set up before addTag, which does not finish until its dialog is closed. The blanks
        // around the text must not reach the tag.
        answerNextDialog("Add tag", QStringLiteral("  opening drive "));
        test::waitFor(review.reviewForm().addTag());
        QCOMPARE(review.reviewForm().tagsText(), QStringLiteral("opening drive"));
        // The text is typed and then cancelled, which shows that only the confirming button adds a
        // tag.
        answerNextDialog("Cancel", QStringLiteral("ignored"));
        test::waitFor(review.reviewForm().addTag());
        QCOMPARE(review.reviewForm().tagsText(), QStringLiteral("opening drive"));
    }

    void answerCycleAndFingerprint()
    {
        TradeDetailState &review = open(plainTrade_);
        QCOMPARE(status(review), QStringLiteral("✓  Saved"));
        // The fingerprint is the whole form as one JSON text: three texts and then the answers.
        // Any difference in that text can show as an unsaved change.
        QCOMPARE(review.fingerprint(), QStringLiteral(R"(["","","",{}])"));
        // From unanswered the first step is false, the second true and the third null. The id need
        // not belong to a checklist; this trade has no playbook.
        review.checklist().cycleAnswer("wait");
        QCOMPARE(boost::json::serialize(review.checklist().answers()), std::string(R"({"wait":false})"));
        review.checklist().cycleAnswer("wait");
        QCOMPARE(boost::json::serialize(review.checklist().answers()), std::string(R"({"wait":true})"));
        review.checklist().cycleAnswer("wait");
        // Unanswered again, yet a null is not a missing key: the form is dirty.
        QCOMPARE(boost::json::serialize(review.checklist().answers()), std::string(R"({"wait":null})"));
        // The answers were {} at the start and are now {"wait":null}. Nothing is answered in
        // either state, but the texts differ.
        QCOMPARE(review.fingerprint(), QStringLiteral(R"(["","","",{"wait":null}])"));
        QVERIFY(review.dirty());
        QCOMPARE(status(review), QStringLiteral("○  Unsaved changes"));
    }

    void cardShowsThePlaybookVersion()
    {
        TradeDetailState &review = open(playbookTrade_);
        const QStringList texts = test::visibleTexts(review);
        QVERIFY(texts.contains("Which level broke?"));
        QVERIFY(texts.contains("What will you carry forward?")); // a blank prompt falls back
        // Version 1 is the revision given to the playbook when signIn saved it for the first time.
        QVERIFY(texts.contains("Opening range / saved version 1"));
        QVERIFY(texts.contains("Self-reported / 1 confirmed"));
        QVERIFY(texts.contains("v1"));
        QCOMPARE(review.findChildren<QCheckBox *>(QStringLiteral("checklistItem")).size(), 3);
        // Of wait, stop and size only wait has an answer, so two rows carry the subtitle.
        QCOMPARE(texts.count("Unanswered"), 2);

        // An answer takes the subtitle away but not its room: the rows keep their places.
        const auto rowHeights = [&review] {
            // Adds up the heights the rows ask for, not those they were given, so spare room in
            // the window cannot hide a change.
            int height = 0;
            for (QCheckBox *box : review.findChildren<QCheckBox *>(QStringLiteral("checklistItem")))
                height += box->parentWidget()->sizeHint().height();
            return height;
        };
        // A partly checked box stands for an item without an answer. The loop keeps the last one
        // it finds; either of the two would do.
        QCheckBox *unanswered = nullptr;
        for (QCheckBox *box : review.findChildren<QCheckBox *>(QStringLiteral("checklistItem")))
            if (box->checkState() == Qt::PartiallyChecked) unanswered = box;
        QVERIFY(unanswered);
        const int before = rowHeights();
        // The box's accessible name is passed as the item's id. The count falling from 2 to 1
        // below shows that the answer reached that item.
        review.checklist().cycleAnswer(unanswered->accessibleName());
        QApplication::processEvents();
        QCOMPARE(test::visibleTexts(review).count("Unanswered"), 1);
        QCOMPARE(rowHeights(), before);

        // This call destroys the window with the first review, so `review` must not be used from
        // here on.
        TradeDetailState &plain = open(plainTrade_);
        const QStringList plainTexts = test::visibleTexts(plain);
        QVERIFY(plainTexts.contains("Assign playbook"));
        QVERIFY(plainTexts.contains("Assign a playbook to review your process."));
        QVERIFY(!plainTexts.join('\n').contains("Self-reported"));
    }

    // ---- saving, in its order

    void saveBeforeTheNotesOpenSendsNothing()
    {
        // Does not wait for the notes, so the save below comes while they are still opening.
        TradeDetailState &review = open(plainTrade_, false, false);
        QVERIFY(!review.deviceNote().notes());
        const std::size_t before = f_->service().server().requests().size();
        test::waitFor(review.save());
        QCOMPARE(review.message(), std::optional<QString>(kNotesClosed));
        QVERIFY(review.messageIsError());
        // Without a place for the writing the save stops before its first request, so the service
        // cannot end up with a review whose reflection was never kept.
        QVERIFY(putsSince(*f_, before).empty());
    }

    void failedNoteWriteSendsNothing()
    {
        TradeDetailState &review = open(plainTrade_);
        const QString folder = review.deviceNote().notes()->folder();
        // Puts an ordinary file where the notes folder was. The store can then neither write into
        // the folder nor create it again, which makes the note fail on any system without changing
        // access rights.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        review.reviewForm().reasonField()->setPlainText("Typed");
        const std::size_t before = f_->service().server().requests().size();
        saveAndWait(review);
        QVERIFY(review.messageIsError());
        QVERIFY(review.message() && !review.message()->isEmpty());
        // The note is written before anything is sent, so its failure must hold back the review
        // and the checklist too.
        QVERIFY(putsSince(*f_, before).empty());
        // The form stays dirty, so the text is still treated as unsaved and leaving would ask.
        QVERIFY(review.dirty());
    }

    void refusedReviewKeepsTheNoteAndTheFormDirty()
    {
        TradeDetailState &review = open(playbookTrade_);
        review.reviewForm().reasonField()->setPlainText("Eleven tags");
        // Sets the text directly and so gets past the limit of ten that withTag keeps. This is how
        // eleven tags can reach the save.
        review.reviewForm().setTagsText("1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11");
        const std::size_t before = f_->service().server().requests().size();
        saveAndWait(review);
        QCOMPARE(review.message(), std::optional<QString>("Use at most 10 strategy tags."));
        QVERIFY(review.messageIsError());
        QVERIFY(putsSince(*f_, before).empty()); // neither the review nor the checklist
        QVERIFY(review.dirty());
        // The note was written before the tags were refused, so the reflection is already kept
        // although the service received nothing.
        const auto note = reviewNote(review, playbookTrade_);
        QVERIFY(note);
        QCOMPARE(note->at("entry_reason"), boost::json::value("Eleven tags"));
        // Typing clears the error at once.
        review.reviewForm().reasonField()->insertPlainText("!");
        // The message must be gone without any waiting: the change of text itself clears it.
        QVERIFY(!review.message());
    }

    // The evidence failed to load while the service was away; a save that goes through shows the
    // service is back, and the evidence is loaded again instead of keeping its old failure.
    void savedReviewLoadsFailedEvidenceAgain()
    {
        // Set up before the review opens, because opening starts the load. Only the first request
        // gets the 503; the next one reaches the real answer, as if the service had come back.
        f_->service().scriptOnce("GET", "/trade-snapshots/" + QString::number(plainTrade_), 503,
                                 R"({"detail":"Evidence is away."})");
        TradeDetailState &review = open(plainTrade_);
        TradeSnapshotState *evidence = nullptr;
        // The pointer is fetched anew in each attempt, since the panel may appear only after the
        // event loop has run.
        QTRY_VERIFY((evidence = review.findChild<TradeSnapshotState *>()) != nullptr);
        QTRY_COMPARE(evidence->error(), std::optional<QString>("Evidence is away."));
        review.reviewForm().reasonField()->setPlainText("Back again");
        saveAndWait(review);
        QCOMPARE(review.message(), std::optional<QString>("Review saved. Writing stays on this device."));
        // Waits for both, since a load still under way may have no error yet and would look like
        // success.
        QTRY_VERIFY(!evidence->busy() && !evidence->error());
    }

    void saveSendsTheServiceTextsThenEveryAnswer()
    {
        TradeDetailState &review = open(playbookTrade_);
        // No note exists on this computer yet, so the form starts with the service's text.
        QCOMPARE(review.reviewForm().reasonField()->toPlainText(), QStringLiteral("Service reason"));
        review.reviewForm().reasonField()->setPlainText("My own reason");
        review.reviewForm().lessonsField()->setPlainText("My own lessons");
        review.checklist().cycleAnswer("stop"); // false
        review.checklist().cycleAnswer("wait"); // true → null
        review.reviewForm().setTagsText("breakout, london, trend");
        const std::size_t before = f_->service().server().requests().size();
        saveAndWait(review);
        QCOMPARE(review.message(), std::optional<QString>("Review saved. Writing stays on this device."));
        QVERIFY(!review.messageIsError());
        QCOMPARE(status(review), QStringLiteral("✓  Saved"));

        const auto puts = putsSince(*f_, before);
        // Two requests in a fixed order: the review first, then the checklist. The checks below
        // rely on the positions.
        QCOMPARE(puts.size(), std::size_t(2));
        QCOMPARE(puts[0].path, "/trades/" + std::to_string(playbookTrade_) + "/review");
        const boost::json::value sent = boost::json::parse(puts[0].body);
        // The service gets back the texts it already had, not the new ones. The user's writing
        // stays in the note, while the tags do go to the service.
        QCOMPARE(sent.at("entry_reason"), boost::json::value("Service reason"));
        QCOMPARE(sent.at("lessons"), boost::json::value("Service lessons"));
        QCOMPARE(boost::json::serialize(sent.at("tags")), std::string(R"(["breakout","london","trend"])"));
        QCOMPARE(puts[1].path, "/workspace/reviews/" + std::to_string(playbookTrade_) + "/checklist");
        // Every answer goes out, also the one set back to null, so the service learns that it was
        // cleared. Boost.JSON keeps the order of insertion: wait came with the review and stop was
        // added later.
        QCOMPARE(puts[1].body, std::string(R"({"values":{"wait":null,"stop":false}})"));

        const auto note = reviewNote(review, playbookTrade_);
        QVERIFY(note);
        // The note holds both fields joined into one readable text, besides the separate
        // entry_reason that loads back into the form.
        QCOMPARE(note->at("text"),
                 boost::json::value("Entry context: My own reason\n\nTakeaway: My own lessons"));
        QCOMPARE(note->at("kind"), boost::json::value("review"));
        QCOMPARE(note->at("saved"), boost::json::value(true));
    }

    void noChecklistWithoutAPlaybookVersion()
    {
        TradeDetailState &review = open(plainTrade_);
        // Makes an answer without any playbook behind it, so there is something a checklist
        // request could have carried.
        review.checklist().cycleAnswer("stray");
        const std::size_t before = f_->service().server().requests().size();
        saveAndWait(review);
        const auto puts = putsSince(*f_, before);
        QCOMPARE(puts.size(), std::size_t(1));
        QCOMPARE(puts[0].path, "/trades/" + std::to_string(plainTrade_) + "/review");
        // The form counts as saved although the stray answer was not sent; otherwise it would ask
        // about a change the user could never save.
        QVERIFY(!review.dirty());
    }

    void savingTwiceKeepsOneNote()
    {
        TradeDetailState &review = open(plainTrade_);
        review.reviewForm().reasonField()->setPlainText("First");
        saveAndWait(review);
        const auto first = reviewNote(review, plainTrade_);
        QVERIFY(first);
        // Lets the clock move on, because the creation times are compared with a strict
        // greater-than and two saves in the same millisecond would be equal.
        QTest::qWait(5);
        review.reviewForm().reasonField()->setPlainText("Second");
        saveAndWait(review);
        const auto second = reviewNote(review, plainTrade_);
        QVERIFY(second);
        // The second save replaces the first note under the same id, with new text and a later
        // creation time.
        QCOMPARE(second->at("id"), first->at("id"));
        QCOMPARE(second->at("entry_reason"), boost::json::value("Second"));
        QVERIFY(second->at("created").as_string() > first->at("created").as_string());
        int reviews = 0;
        // Counts only notes of the review kind, so other notes in the store would not upset the
        // result.
        for (const NoteRecord &note : review.deviceNote().notes()->notes())
            if (note->at("kind") == "review") ++reviews;
        QCOMPARE(reviews, 1);
    }

    // ---- loading the reflection on this computer

    void noteFillsACleanFormButNotATypedOne_data()
    {
        QTest::addColumn<bool>("typeFirst");
        QTest::newRow("clean form") << false;
        QTest::newRow("typed before the load") << true;
    }

    void noteFillsACleanFormButNotATypedOne()
    {
        QFETCH(bool, typeFirst);
        {
            TradeDetailState &writer = open(playbookTrade_);
            // Leaves a note on this computer for the review opened below. The block ends here
            // because the next open destroys this widget.
            writer.reviewForm().reasonField()->setPlainText("Kept on this computer");
            saveAndWait(writer);
        }
        // Opened without waiting, so there is a moment between showing the form and loading the
        // note in which the user can type.
        TradeDetailState &review = open(playbookTrade_, false, false);
        QVERIFY(!review.deviceNote().notes());
        if (typeFirst) review.reviewForm().lessonsField()->setPlainText("Typed meanwhile");
        QTRY_VERIFY_WITH_TIMEOUT(review.deviceNote().notes(), 5000);
        if (typeFirst) {
            // One typed field keeps the whole note out: the reason stays the service's although
            // only the lessons were touched. Filling just the untouched field would mix two
            // versions of the reflection.
            QCOMPARE(review.reviewForm().reasonField()->toPlainText(), QStringLiteral("Service reason"));
            QCOMPARE(review.reviewForm().lessonsField()->toPlainText(), QStringLiteral("Typed meanwhile"));
            QVERIFY(review.dirty());
        } else {
            QCOMPARE(review.reviewForm().reasonField()->toPlainText(),
                     QStringLiteral("Kept on this computer"));
            // Text that came from the note is not a change by the user, so the form stays clean.
            QVERIFY(!review.dirty());
            QCOMPARE(review.reviewForm().tagsText(),
                     QStringLiteral("breakout, london")); // tags stay the service's
        }
    }

    void anotherCloseOfThePositionKeepsItsOwnReflection()
    {
        // Both trades close position P-7 of one account: each has a reflection of its own.
        {
            TradeDetailState &first = open(plainTrade_);
            first.reviewForm().reasonField()->setPlainText("About the first close");
            saveAndWait(first);
        }
        TradeDetailState &second = open(playbookTrade_);
        // The second trade must not pick up the first one's note. Notes are found by the trade's
        // own id; a key made from position P-7 would be too coarse to keep the two apart.
        QCOMPARE(second.reviewForm().reasonField()->toPlainText(), QStringLiteral("Service reason"));
        second.reviewForm().reasonField()->setPlainText("About the second close");
        saveAndWait(second);
        // Read after the second save, so it also proves that this save did not overwrite the first
        // note.
        QCOMPARE(reviewNote(second, plainTrade_)->at("entry_reason"),
                 boost::json::value("About the first close"));
        QCOMPARE(reviewNote(second, playbookTrade_)->at("entry_reason"),
                 boost::json::value("About the second close"));
    }

    void supersededLoadLeavesTheLatestStore()
    {
        TradeDetailState &review = open(plainTrade_, false, false);
        // Opening the review has already begun one load, so the number is noted before the second
        // one starts.
        const int start = review.deviceNote().generation();
        startDetached(review.loadDeviceReview());
        QTRY_VERIFY_WITH_TIMEOUT(review.deviceNote().notes(), 5000);
        // Each load raises the number by one, and a load whose number is no longer the latest has
        // to drop its result.
        QCOMPARE(review.deviceNote().generation(), start + 1);
        DeviceNotes *kept = review.deviceNote().notes();
        // Gives the older load every chance to finish. If it still put its result in place, the
        // pointer kept above would no longer match.
        test::finishPendingWork();
        QCOMPARE(review.deviceNote().notes(),
                 kept); // the first load was dropped, not applied after the second
    }

    void readOnlyOpensNoStore()
    {
        TradeDetailState &review = open(playbookTrade_, true);
        test::finishPendingWork();
        // Nothing is expected to happen, so there is no event to wait for. The short pause gives a
        // wrongly started load time to show itself.
        QTest::qWait(50);
        QVERIFY(!review.deviceNote().notes());
        // Zero means that no load was even begun, not that one began and was dropped.
        QCOMPARE(review.deviceNote().generation(), 0);
        QCOMPARE(status(review), QStringLiteral("Read only"));
        const QStringList texts = test::visibleTexts(review);
        QVERIFY(!texts.contains("Save review"));
        QVERIFY(!texts.contains("+ Add tag"));
        QVERIFY(!texts.contains("v1"));
        QVERIFY(test::findByText<QLabel>(review, "Read-only owner view."));
        QVERIFY(!review.reviewForm().reasonField()->isEnabled());
        // Every tool button must either have a different tooltip or be hidden. isVisibleTo asks
        // about the button within the review, whatever the state of the window.
        for (QToolButton *mic : review.findChildren<QToolButton *>())
            QVERIFY(mic->toolTip() != "Dictate comment · Windows voice typing" || !mic->isVisibleTo(&review));
        // A disabled field can still be changed by code. Even then a read-only review must not
        // become dirty.
        review.reviewForm().reasonField()->setPlainText("cannot count");
        QVERIFY(!review.dirty());
        // No answer is set up for a dialog, so this must pass without asking.
        QVERIFY(test::waitFor(review.mayLeave()));
    }

    void dictationShowsThePlatformsRefusal()
    {
        TradeDetailState &review = open(plainTrade_);
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        test::waitFor(review.reviewForm().dictate(review.reviewForm().reasonField()));
        QCOMPARE(review.message(),
                 std::optional<QString>("Use the microphone on your device keyboard to dictate."));
        // The refusal is shown as a hint and not styled as an error.
        QVERIFY(!review.messageIsError());
    }

    // ---- playbook assignment

    void assigningAPlaybook()
    {
        TradeDetailState &review = open(plainTrade_);
        const std::size_t before = f_->service().server().requests().size();
        // The playbook is named by its document key. The card then shows the version that the
        // service stored with the review.
        test::waitFor(review.assignPlaybook(QStringLiteral("opening")));
        QCOMPARE(review.message(), std::optional<QString>("Playbook version assigned."));
        QVERIFY(!review.messageIsError());
        // Assigning changes the saved state and the form together, so it leaves nothing unsaved.
        QVERIFY(!review.dirty());
        QApplication::processEvents();
        QCOMPARE(review.findChildren<QCheckBox *>(QStringLiteral("checklistItem")).size(), 3);
        QVERIFY(test::visibleTexts(review).contains("Which level broke?"));
        test::waitFor(review.assignPlaybook(std::nullopt));
        const auto puts = putsSince(*f_, before);
        QCOMPARE(puts.size(), std::size_t(2));
        QCOMPARE(puts[0].body, std::string(R"({"document_key":"opening"})"));
        // Taking a playbook away is the same request with a null key, not a different kind of
        // request.
        QCOMPARE(puts[1].body, std::string(R"({"document_key":null})"));
    }

    void assignmentAfterDiscardPutsTheSavedFormBack()
    {
        TradeDetailState &review = open(playbookTrade_);
        review.reviewForm().reasonField()->setPlainText("Unsaved thought");
        review.reviewForm().setTagsText("breakout");
        int asked = 0;
        // The first try is refused: the question must come before any request, and the typed text
        // must still be there.
        answerNextDialog("Keep editing", std::nullopt, &asked);
        const std::size_t before = f_->service().server().requests().size();
        test::waitFor(review.assignPlaybook(std::nullopt));
        QCOMPARE(asked, 1);
        QVERIFY(putsSince(*f_, before).empty());
        QCOMPARE(review.reviewForm().reasonField()->toPlainText(), QStringLiteral("Unsaved thought"));

        answerNextDialog("Discard changes");
        test::waitFor(review.assignPlaybook(std::nullopt));
        // Discarding restores both the text and the tags to what was last saved, before the
        // assignment goes ahead.
        QCOMPARE(review.reviewForm().reasonField()->toPlainText(), QStringLiteral("Service reason"));
        QCOMPARE(review.reviewForm().tagsText(), QStringLiteral("breakout, london"));
        QVERIFY(!review.dirty());
        QCOMPARE(status(review), QStringLiteral("✓  Saved"));
        // With nothing unsaved left, no second question may come; none is set up to be answered.
        QVERIFY(test::waitFor(review.mayLeave()));
    }

    // ---- leaving

    void mayLeaveAsksOnlyWithUnsavedChanges()
    {
        TradeDetailState &review = open(plainTrade_);
        // A clean form lets the user go without a dialog. None is set up to be answered, so a
        // question here would not be pressed away.
        QVERIFY(test::waitFor(review.mayLeave()));
        review.reviewForm().lessonsField()->setPlainText("x");
        answerNextDialog("Keep editing");
        QVERIFY(!test::waitFor(review.mayLeave()));
        answerNextDialog("Discard changes");
        QVERIFY(test::waitFor(review.mayLeave()));
    }

    void everyShellExitAsks_data()
    {
        // The column names a way out of the review; the test turns each name into the matching
        // action.
        QTest::addColumn<QString>("exit");
        QTest::newRow("back") << "back";
        QTest::newRow("previous") << "previous";
        QTest::newRow("next") << "next";
        QTest::newRow("sidebar page") << "page";
        QTest::newRow("scope change") << "scope";
        QTest::newRow("window close") << "close";
        QTest::newRow("sign-out") << "signOut";
    }

    void everyShellExitAsks()
    {
        QFETCH(QString, exit);
        QWidget window;
        Workspace *workspace = showWorkspace(window);
        WorkspaceState &state = workspace->state();
        TradeQueue queue{trade(plainTrade_), trade(playbookTrade_), trade(plainTrade_)};
        // Id 0 belongs to neither stored trade, so stepping forward arrives at something that can
        // be told apart from the middle trade.
        queue[2]["id"] = 0; // a third entry, so the middle trade has both neighbours
        test::waitFor(state.openReview(queue[1], queue));
        auto *review = workspace->findChild<TradeDetailState *>();
        QVERIFY(review);
        QTRY_VERIFY_WITH_TIMEOUT(review->deviceNote().notes(), 5000);
        review->reviewForm().reasonField()->setPlainText("Unsaved reflection");

        // A function and not a single task, because each way out is tried twice: once refused and
        // once accepted. Every call starts the exit afresh.
        auto leave = [&]() -> QCoro::Task<> {
            if (exit == "back") return review->back();
            if (exit == "previous") return state.step(-1);
            if (exit == "next") return state.step(1);
            if (exit == "page") return state.navigate(pages::kCalendar);
            if (exit == "scope") return state.changeScope([]() -> QCoro::Task<> { co_return; });
            // The window goes in as a parameter, not a capture. Parameters are copied into the
            // coroutine's frame, while captures would die with this temporary lambda before the
            // coroutine went on.
            if (exit == "close")
                return [](QPointer<QWidget> top) -> QCoro::Task<> {
                    co_await DesktopEditGuard::askToClose(top);
                }(&window);
            // Signing out goes through the real menu entry, which gives no task to wait for. The
            // pause of 200 ms lets its dialog appear; the retrying check on the counter covers a
            // slower one.
            QMenu *menu = workspace->findChild<QToolButton *>("accountMenu")->findChild<QMenu *>();
            for (QAction *action : menu->actions())
                if (action->text() == "Sign out") action->trigger();
            return []() -> QCoro::Task<> { co_await QCoro::sleepFor(200ms); }();
        };
        int asked = 0;
        answerNextDialog("Keep editing", std::nullopt, &asked);
        test::waitFor(leave());
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 20000);
        test::finishPendingWork();
        // After Keep editing everything must be as before: the same trade, the same session and
        // the same text.
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), playbookTrade_);
        QVERIFY(controller().session().isSignedIn());
        QCOMPARE(review->reviewForm().reasonField()->toPlainText(), QStringLiteral("Unsaved reflection"));

        // Set back to zero, so the check below counts only the second question.
        asked = 0;
        answerNextDialog("Discard changes", std::nullopt, &asked);
        test::waitFor(leave());
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 20000);
        // Each way out has its own proof. Signing out ends the session, stepping lands on another
        // trade, and leaving for a page or another scope closes the review. The close case only
        // asks about closing, so no result is checked for it here.
        if (exit == "signOut")
            QTRY_VERIFY_WITH_TIMEOUT(!controller().session().isSignedIn(), 20000);
        else if (exit == "previous" || exit == "next")
            QVERIFY(state.reviewedTrade()->at("id").as_int64() != playbookTrade_);
        else if (exit != "close")
            QVERIFY(!state.reviewedTrade());
        // Work still under way may use the workspace, so it has to finish before the local window
        // is destroyed.
        test::finishPendingWork();
    }

    // The queue holds the trades as the journal answer had them before the save: stepping back
    // to a saved trade shows what the service now holds, and the next save keeps it.
    void steppingBackShowsTheSavedReview()
    {
        QWidget window;
        Workspace *workspace = showWorkspace(window);
        WorkspaceState &state = workspace->state();
        TradeQueue queue{trade(plainTrade_), trade(playbookTrade_), trade(plainTrade_)};
        queue[2]["id"] = 0;
        test::waitFor(state.openReview(queue[1], queue));
        auto *review = workspace->findChild<TradeDetailState *>();
        QVERIFY(review);
        QTRY_VERIFY_WITH_TIMEOUT(review->deviceNote().notes(), 5000);
        // Changes the tags and one answer, the two parts that the service keeps, so that old
        // values would be noticed on return.
        review->reviewForm().setTagsText("alpha");
        review->checklist().cycleAnswer("stop");
        saveAndWait(*review);
        QCOMPARE(status(*review), QStringLiteral("✓  Saved"));

        // Goes to the neighbour and back. The form was saved, so neither step may ask.
        test::waitFor(state.step(-1));
        test::finishPendingWork();
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), plainTrade_);
        test::waitFor(state.step(1));
        test::finishPendingWork();
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), playbookTrade_);
        // Looked up again, because stepping may have replaced the widget and the old pointer could
        // be dangling.
        review = workspace->findChild<TradeDetailState *>();
        QTRY_VERIFY_WITH_TIMEOUT(review && review->deviceNote().notes(), 5000);
        QCOMPARE(review->reviewForm().tagsText(), QStringLiteral("alpha"));
        // wait was answered before the test and stop by the save above; both must come back.
        QCOMPARE(boost::json::serialize(review->checklist().answers()),
                 std::string(R"({"wait":true,"stop":false})"));
        QCOMPARE(status(*review), QStringLiteral("✓  Saved"));

        // Changes only the lessons, so the tags in the next request show which version the form
        // started from.
        review->reviewForm().lessonsField()->setPlainText("Typed after coming back");
        const std::size_t from = f_->service().server().requests().size();
        saveAndWait(*review);
        const auto puts = putsSince(*f_, from);
        QVERIFY(!puts.empty());
        QCOMPARE(puts[0].path, "/trades/" + std::to_string(playbookTrade_) + "/review");
        const boost::json::object body = boost::json::parse(puts[0].body).as_object();
        // With the queue's old copy the form would send breakout and london again and undo the
        // first save.
        QCOMPARE(boost::json::serialize(body.at("tags")), std::string(R"(["alpha"])"));
        test::finishPendingWork();
    }

    // Inside the workspace the review's evidence reads the workspace's device notes: it opens no
    // store of its own and runs no refresh timer, on the first trade and after a step.
    void workspaceEvidenceUsesTheWorkspaceStore()
    {
        QWidget window;
        Workspace *workspace = showWorkspace(window);
        WorkspaceState &state = workspace->state();
        // The workspace opens its store in the background. The review is opened only after that,
        // so the evidence can take the store from the start.
        QTRY_VERIFY_WITH_TIMEOUT(state.deviceNotes(), 5000);
        TradeQueue queue{trade(plainTrade_), trade(playbookTrade_)};
        test::waitFor(state.openReview(queue[0], queue));
        // The first pass checks the trade that was opened, the second the one reached by a step.
        for (int step = 0; step < 2; ++step) {
            if (step == 1) test::waitFor(state.step(1));
            QTest::qWait(50);
            test::finishPendingWork();
            // Looked up in each pass, since a step may build a new panel.
            auto *evidence = workspace->findChild<ClassicDeviceEvidenceState *>();
            QVERIFY(evidence);
            // The pointers must be equal: the evidence shares the store itself, not another one
            // opened on the same folder.
            QCOMPARE(evidence->scopeStore(), state.deviceNotes());
            QVERIFY(!evidence->ownStore());
            QVERIFY(!evidence->opening());
            // With a shared store the evidence must not poll on its own.
            QVERIFY(!evidence->refreshTimer().isActive());
        }
    }

    // At 1280 x 820 the evidence is laid out at its full height inside the page's scroll: it has
    // no scroll of its own that would hide its lower lines.
    void evidenceTakesItsFullHeight()
    {
        QWidget window;
        Workspace *workspace = showWorkspace(window);
        TradeQueue queue{trade(playbookTrade_)};
        test::waitFor(workspace->state().openReview(queue[0], queue));
        auto *review = workspace->findChild<TradeDetailState *>();
        QVERIFY(review);
        QTRY_VERIFY_WITH_TIMEOUT(review->deviceNote().notes(), 5000);
        auto *evidence = review->findChild<QWidget *>(QStringLiteral("tradeSnapshotPanel"));
        QVERIFY(evidence);
        // Tried repeatedly, since the evidence may still be growing while its data loads. On
        // failure the message gives the height it has and the height it needs.
        QTRY_VERIFY2(test::laidOutInFull(*evidence),
                     qPrintable(QStringLiteral("%1 of %2")
                                    .arg(evidence->height())
                                    .arg(evidence->minimumSizeHint().height())));
    }

    // A taller window leaves the header at its own height: the spare room goes below the page.
    void headerKeepsItsHeightInATallerWindow()
    {
        TradeDetailState &review = open(playbookTrade_);
        // Measures from the top of the review, not from the value's own parent, so any stretching
        // above it shows up. A value that is not found gives -1, which the check on top catches.
        const auto firstMetricTop = [&review] {
            QWidget *value = review.findChild<QWidget *>(QStringLiteral("metricValue"));
            return value ? value->mapTo(&review, QPoint(0, 0)).y() : -1;
        };
        QTest::qWait(50);
        const int top = firstMetricTop();
        QVERIFY(top > 0);
        // One window is 1400 high and one 2400. If spare height were shared out, the larger one
        // would move the metric further.
        for (const QSize size : {QSize(1440, 1400), QSize(1440, 2400)}) {
            window_->resize(size);
            QTest::qWait(50);
            QCOMPARE(firstMetricTop(), top);
            auto *source = review.findChild<TradeSourceLabel *>();
            QVERIFY(source);
            // The label may not be taller than it asks to be; a stretched header would show here
            // even if the metric had kept its place.
            QVERIFY2(source->height() <= source->sizeHint().height(),
                     qPrintable(QString::number(source->height())));
        }
    }

    void fullPageBackAsksAndSignOutClosesWithoutAsking()
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 820);
        window_->show();
        bool closed = false;
        // The page, the controller and the flag are passed as parameters so that they live in the
        // coroutine's frame. The flag is a plain pointer to a local variable, so the test must see
        // the page close before it returns.
        auto watch = [](QPointer<QWidget> context, JournalController *controller, boost::json::object trade,
                        bool *done) -> QCoro::Task<> {
            co_await openTradeDetailPage(context, *controller, std::move(trade));
            *done = true;
        };
        startDetached(watch(window_.get(), &controller(), trade(plainTrade_), &closed));
        // The page can be found right away, because a coroutine runs at once up to its first wait.
        QWidget *page = window_->findChild<QWidget *>("tradeDetailPage");
        QVERIFY(page);
        QVERIFY(test::visibleTexts(*page).contains("EURUSD trade details"));
        auto *review = page->findChild<TradeDetailState *>();
        QTRY_VERIFY_WITH_TIMEOUT(review->deviceNote().notes(), 5000);
        review->reviewForm().reasonField()->setPlainText("Unsaved");

        int asked = 0;
        answerNextDialog("Keep editing", std::nullopt, &asked);
        page->findChild<QPushButton *>("pageBack")->click();
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 20000);
        test::finishPendingWork();
        // The flag is set only when the page's task ends, so false means that the page really is
        // still open.
        QVERIFY(!closed);

        // Closing the window asks the page too.
        answerNextDialog("Keep editing", std::nullopt, &asked);
        // The window knows nothing of the review itself; the page has to be reached through the
        // guard. Refusing gives false and raises the same counter to 2.
        QVERIFY(!test::waitFor(DesktopEditGuard::askToClose(window_.get())));
        QCOMPARE(asked, 2);

        // A 401 signs out; the page closes with its unsaved reflection and no dialog.
        f_->service().scriptOnce("PUT", QString("/trades/%1/review").arg(plainTrade_), 401,
                                 R"({"detail":"Session expired."})");
        // The form still holds unsaved text when the scripted 401 arrives, so this is the case in
        // which the page would normally ask.
        review->findChild<QPushButton *>("saveReview")->click();
        // Follows the chain in order: the session ends, the page disappears, and then the task
        // that opened it resumes and sets the flag.
        QTRY_VERIFY_WITH_TIMEOUT(!controller().session().isSignedIn(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!window_->findChild<QWidget *>("tradeDetailPage"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);
        // Both answering timers have done their work, so an unwanted dialog would stay on screen
        // and be seen here.
        QVERIFY(!dialogOpen());
        QCOMPARE(asked, 2);
    }
};

// Supplies main and runs the slots above. The generated .moc file follows because the class with
// Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(TestTradeReview)
#include "test_trade_review.moc"
