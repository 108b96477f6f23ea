/*
 * Checks when an avatar shows a photo and when it shows a letter. One table feeds names both to
 * avatarInitial and to a UserAvatar built from a JSON user, so the two must agree; another feeds
 * addresses to isAvatarPhotoAddress. The other cases build whole avatars whose photo is refused,
 * cannot be fetched or was not given, and expect the initial in its place. Qt Test runs a slot
 * once for each row its _data twin adds.
 */
#include "account/user_avatar.h"
#include "core/service_config.h"

#include <QSignalSpy>
#include <QTest>

using namespace ambrel;

class TestUserAvatar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialIsTheFirstGraphemeUpperCased_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        // With no letter to take, the initial falls back to "T"; blanks alone count as no letter.
        QTest::newRow("empty") << QString() << "T";
        QTest::newRow("only spaces") << "   " << "T";
        QTest::newRow("spaces before the first letter") << "  alice" << "A";
        QTest::newRow("precomposed accent") << QString::fromUtf8("émile") << QString::fromUtf8("É");
        // The accent is its own code point after the e, so taking one QChar would lose it; the
        // expected initial is two units long.
        QTest::newRow("combining accent") << QString::fromUtf8("e\u0301mile") << QString::fromUtf8("E\u0301");
        // Hand and skin tone are two code points of two UTF-16 units each, and must come back as
        // one four-unit grapheme.
        QTest::newRow("emoji with a skin tone") << QString::fromUtf8("\U0001F44D\U0001F3FD Trader")
                                                << QString::fromUtf8("\U0001F44D\U0001F3FD");
        QTest::newRow("flag") << QString::fromUtf8("\U0001F1EB\U0001F1F7 Desk")
                              << QString::fromUtf8("\U0001F1EB\U0001F1F7");
        QTest::newRow("CJK") << QString::fromUtf8("山田 太郎") << QString::fromUtf8("山");
        QTest::newRow("one letter") << "z" << "Z";
    }

    void initialIsTheFirstGraphemeUpperCased()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(avatarInitial(name), initial);
        const boost::json::object user{{"display_name", name.toStdString()}};
        QCOMPARE(UserAvatar(user).initial(), initial);
    }

    void photoOnlyFromTheProvidersPhotoHosts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("good address") << "https://lh3.googleusercontent.com/a/photo=s96-c" << true;
        QTest::newRow("upper-case host") << "https://LH3.GoogleUserContent.com/a/photo" << true;
        QTest::newRow("http") << "http://lh3.googleusercontent.com/a/photo" << false;
        QTest::newRow("user information") << "https://me@lh3.googleusercontent.com/a/photo" << false;
        QTest::newRow("user and password") << "https://me:pw@lh3.googleusercontent.com/a/photo" << false;
        // The domain alone is refused: the host must be a name below it.
        QTest::newRow("bare domain") << "https://googleusercontent.com/a/photo" << false;
        QTest::newRow("domain inside a longer host")
            << "https://lh3.googleusercontent.com.example.test/a/photo" << false;
        // The host does end in the domain's letters, but no dot stands before them.
        QTest::newRow("domain as a name prefix") << "https://evilgoogleusercontent.com/a/photo" << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not an address") << "https://" << false;
        // Three slashes leave the host empty; the name is only part of the path.
        QTest::newRow("other scheme") << "file:///lh3.googleusercontent.com/a" << false;
    }

    void photoOnlyFromTheProvidersPhotoHosts()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(isAvatarPhotoAddress(address, QStringLiteral("googleusercontent.com")), allowed);
    }

    void refusedPhotoAddressShowsTheInitialAndFetchesNothing()
    {
        // The plain http scheme is enough for a refusal, whatever the host.
        const boost::json::object user{{"display_name", "bob"},
                                       {"avatar_url", "http://lh3." + builtInProfilePhotoDomain().toStdString()}};
        UserAvatar avatar(user);
        QCOMPARE(avatar.initial(), QStringLiteral("B"));
        QVERIFY(avatar.photoAddress().isEmpty());
        QVERIFY(!avatar.showsPhoto());
        QCOMPARE(avatar.size(), QSize(UserAvatar::kSize, UserAvatar::kSize));
    }

    void failedPhotoKeepsTheInitial()
    {
        // An allowed host that cannot be reached here: the fetch fails and the initial stays.
        const QString address =
            QStringLiteral("https://unreachable.invalid.") + builtInProfilePhotoDomain() + "/a/photo";
        const boost::json::object user{{"display_name", "carol"}, {"avatar_url", address.toStdString()}};
        UserAvatar avatar(user);
        if (!isAvatarPhotoAddress(address, builtInProfilePhotoDomain())) QSKIP("no photo domain configured");
        QCOMPARE(avatar.photoAddress(), address);
        // The spy is attached after the constructor, so this relies on the fetch settling later,
        // from the event loop.
        QSignalSpy settled(&avatar, &UserAvatar::photoSettled);
        QVERIFY(settled.wait(25000));
        QVERIFY(!avatar.showsPhoto());
        QCOMPARE(avatar.initial(), QStringLiteral("C"));
    }

    void missingUserGivesT()
    {
        UserAvatar avatar{boost::json::object()};
        QCOMPARE(avatar.initial(), QStringLiteral("T"));
        QVERIFY(!avatar.showsPhoto());
    }
};

// The class sits in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestUserAvatar)
#include "test_user_avatar.moc"
