/*
 * Pins the policy text word for word and checks how it is shown. One data-driven test splits
 * PolicyPanel::text() at blank lines and compares each paragraph with a copy kept here, so a
 * change of wording has to be made in both places. The other tests check the version line, the
 * labels a PolicyPanel shows, and that policyPage() puts the panel inside a scroll area.
 */
#include "auth/policy_panel.h"
#include "support/widget_helpers.h"
#include "ui/text_scale.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>

using namespace ambrel;

class TestPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paragraphsInOrder_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("paragraph");
        QTest::newRow("privacy") << 0 << "Your journal is private from other regular users.";
        // The apostrophe after "users" is the typographic one, U+2019. A plain ASCII apostrophe in
        // the panel's text would fail this row.
        QTest::newRow("owner access")
            << 1
            << "The platform owner can view and export all users\u2019 trading accounts, imported orders and "
               "fills, original imported data, calculated trades, broker records and earlier server "
               "attachments and writing. New screenshots, voice recordings and ordinary notes are stored on "
               "the originating device and are not available in cloud exports. Back up the local app data "
               "before uninstalling or changing devices. Exports include names and email addresses to "
               "identify the owner of each record.";
        QTest::newRow("sign-out and deletion")
            << 2
            << "Signing out revokes that session and retains trading records and notes. Disconnecting a "
               "broker removes the active stored API key and retains trading records. This version does not "
               "provide self-service account deletion; contact the owner about data requests.";
        QTest::newRow("encryption")
            << 3
            << "Exchange API keys and email credentials are encrypted on the backend. Passwords are stored "
               "as one-way hashes. Trading-data exports exclude passwords, password hashes, session tokens, "
               "exchange keys and owner setup codes. Owner views and exports are logged.";
        QTest::newRow("backups") << 4
                                 << "Full database backups contain the complete database, including hashed "
                                    "credentials and encrypted keys. Keep backups and their recovery key "
                                    "private.";
        QTest::newRow("recovery")
            << 5
            << "Password recovery uses the configured email service. Reset links expire "
               "after 15 minutes and work once.";
        QTest::newRow("google")
            << 6
            << "Optional Google sign-in receives your identity, verified email, profile name and Google "
               "profile photo. This flow does not send trading history or broker credentials to Google. "
               "Existing accounts confirm their Ambrel password or link Google while signed in, retaining "
               "their role.";
        // The identifier is spelled out instead of being taken from kVersion, so changing the
        // constant alone fails this row.
        QTest::newRow("version") << 7 << "Policy version: owner-access-v1";
    }

    void paragraphsInOrder()
    {
        QFETCH(int, index);
        QFETCH(QString, paragraph);
        const QStringList paragraphs = PolicyPanel::text().split(QStringLiteral("\n\n"));
        // Eight paragraphs give the indexes 0 to 7. A wrong count returns from the test here,
        // before at() could be called with an index past the end.
        QCOMPARE(paragraphs.size(), 8);
        QCOMPARE(paragraphs.at(index), paragraph);
    }

    void versionEndsTheTextWithoutAFullStop()
    {
        QCOMPARE(PolicyPanel::kVersion, QStringLiteral("owner-access-v1"));
        QVERIFY(PolicyPanel::text().endsWith(QStringLiteral("\n\nPolicy version: owner-access-v1")));
        // Three line feeds in a row would leave a paragraph starting with a stray line feed after
        // the split at two.
        QVERIFY(!PolicyPanel::text().contains(QStringLiteral("\n\n\n")));
        QVERIFY(PolicyPanel::text().contains(QStringLiteral("users\u2019 trading")));
    }

    void panelShowsHeadingThenText()
    {
        PolicyPanel panel;
        const QStringList texts = test::visibleTexts(panel);
        // The whole list is compared, so one more visible text, or the two in the other order,
        // also fails.
        QCOMPARE(texts, QStringList({"Trading data and owner access", PolicyPanel::text()}));
        auto *heading = panel.findChild<QLabel *>(QStringLiteral("policyHeading"));
        QCOMPARE(heading->font().weight(), QFont::DemiBold);
        // The expected size is rounded after scaling: a factor of 1.25 gives 24 * 1.25 = 30
        // pixels.
        QCOMPARE(heading->font().pixelSize(), qRound(24 * textScaleFactor()));
    }

    void pageScrollsThePanel()
    {
        QWidget *page = policyPage();
        auto *scroll = qobject_cast<QScrollArea *>(page);
        // The cast gives null for any other widget type, so this check must come before scroll is
        // used.
        QVERIFY(scroll);
        QVERIFY(scroll->widget()->findChild<PolicyPanel *>());
        delete page;
    }
};

QTEST_MAIN(TestPolicy)
#include "test_policy.moc"
