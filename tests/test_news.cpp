// The news texts and links, the news requests and the service's feed, the story views and the
// status bar's ticker, against the in-process service.
#include "account/news_article.h"
#include "account/news_ticker.h"
#include "core/api.h"
#include "core/json.h"
#include "core/news_requests.h"
#include "core/tasks.h"
#include "demo/demo_news.h"
#include "notices/news.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/menu_popover.h"
#include "ui/news_text.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// (Items with links are written as plain string literals: moc reads "//" inside a raw string as a
// comment and then finds no test class.)

// No timer ticks on its own inside a test unless the test asks for it.
const NewsTickerTiming kNoTicks{std::chrono::hours(1), std::chrono::hours(1)};

UtcTime utc(const char *text)
{
    return *parseIsoDateTime(QString::fromLatin1(text));
}

service::NewsStory story(std::string id, std::string title)
{
    service::NewsStory item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.detectedAt = "2024-03-05T12:00:00Z";
    return item;
}

// A feed answer with these titles, each with the id "n-" + the title.
QByteArray feedOf(const QStringList &titles)
{
    boost::json::array items;
    for (const QString &title : titles)
        items.push_back(
            boost::json::object{{"id", ("n-" + title).toStdString()}, {"title", title.toStdString()}});
    return QByteArray::fromStdString(
        boost::json::serialize(boost::json::object{{"items", std::move(items)}}));
}

void scriptFeed(ControllerFixture &f, const QByteArray &body, std::chrono::milliseconds delay = 0ms,
                int status = 200)
{
    service::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    fault.delay = delay;
    f.service().server().scriptOnce("GET", "/news", fault);
}

QStringList titlesOf(const std::vector<boost::json::object> &items)
{
    QStringList titles;
    for (const boost::json::object &item : items)
        titles.append(toQString(item.at("title").as_string()));
    return titles;
}

QString shownText(QWidget &root, const char *name)
{
    auto *label = root.findChild<QLabel *>(QLatin1String(name));
    return label && label->isVisibleTo(&root) ? label->text() : QString();
}

} // namespace

class TestNews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A fixed zone five hours behind UTC, without daylight saving, for the dated form.
        qputenv("TZ", "XST+5");
        tzset();
        applyJournalTheme(Brightness::light);
    }
    void cleanup() { finishPendingWork(); }

    // ---- texts and links

    void storyAge_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("age");
        // Now is 2024-03-05 12:00:00 UTC, 07:00 in the zone of this computer.
        QTest::newRow("59 s") << "2024-03-05T11:59:01Z"
                              << "Just now";
        QTest::newRow("60 s") << "2024-03-05T11:59:00Z"
                              << "1m ago";
        QTest::newRow("fraction past a minute") << "2024-03-05T11:58:59.500Z"
                                                << "1m ago";
        QTest::newRow("59:59") << "2024-03-05T11:00:01Z"
                               << "59m ago";
        QTest::newRow("60 min") << "2024-03-05T11:00:00Z"
                                << "1h ago";
        QTest::newRow("23:59") << "2024-03-04T12:01:00Z"
                               << "23h ago";
        QTest::newRow("24 h") << "2024-03-04T12:00:00Z"
                              << "Mar 4 \u00B7 07:00";
        QTest::newRow("days back, late evening here") << "2024-02-28T03:04:00Z"
                                                      << "Feb 27 \u00B7 22:04";
        QTest::newRow("5 min ahead") << "2024-03-05T12:05:00Z"
                                     << "Just now";
        QTest::newRow("a year ahead") << "2025-03-05T12:00:00Z"
                                      << "Just now";
        QTest::newRow("bare date is local midnight") << "2024-03-01"
                                                     << "Mar 1 \u00B7 00:00";
        QTest::newRow("bare date of today") << "2024-03-05"
                                            << "7h ago";
        QTest::newRow("space for T") << "2024-03-05 11:30:00Z"
                                     << "30m ago";
        QTest::newRow("ahead of UTC") << "2024-03-05T13:30:00+02:00"
                                      << "30m ago";
        QTest::newRow("behind UTC") << "2024-03-05T06:50:00-05:00"
                                    << "10m ago";
        QTest::newRow("no zone is local time") << "2024-03-05T06:00:00"
                                               << "1h ago";
        QTest::newRow("junk") << "yesterday"
                              << "Time unavailable";
        QTest::newRow("empty") << ""
                               << "Time unavailable";
        QTest::newRow("no such month") << "2024-13-01T00:00:00Z"
                                       << "Time unavailable";
        QTest::newRow("trailing junk") << "2024-03-05T11:00:00Zjunk"
                                       << "Time unavailable";
    }

    void storyAge()
    {
        QFETCH(QString, time);
        QFETCH(QString, age);
        const boost::json::value value(time.toStdString());
        QCOMPARE(newsTime(value, utc("2024-03-05T12:00:00Z")), age);
    }

    void storyAgeOfOtherValues()
    {
        const UtcTime now = utc("2024-03-05T12:00:00Z");
        QCOMPARE(newsTime(boost::json::value(), now), QStringLiteral("Time unavailable"));
        QCOMPARE(newsTime(boost::json::value(1709640000), now), QStringLiteral("Time unavailable"));
    }

    void sourceLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("accepted"); // empty: refused
        QTest::newRow("https") << "https://www.example.com/a?b=1#c"
                               << "https://www.example.com/a?b=1#c";
        QTest::newRow("http") << "http://news.example.org/x"
                              << "http://news.example.org/x";
        QTest::newRow("scheme in capitals") << "HTTPS://www.Example.com/a"
                                            << "https://www.example.com/a";
        QTest::newRow("scheme in mixed case") << "HtTp://news.example.org/x"
                                              << "http://news.example.org/x";
        QTest::newRow("ftp") << "ftp://files.example.com/a"
                             << "";
        QTest::newRow("mailto") << "mailto:desk@example.com"
                                << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        QTest::newRow("user") << "https://user@www.example.com/"
                              << "";
        QTest::newRow("user and password") << "https://user:secret@www.example.com/"
                                           << "";
        QTest::newRow("host without a dot") << "https://intranet/path"
                                            << "";
        QTest::newRow("no host") << "https:///path"
                                 << "";
        QTest::newRow("loopback") << "http://127.0.0.1:8080/x"
                                  << "";
        QTest::newRow("other loopback address") << "http://127.0.0.2/x"
                                                << "http://127.0.0.2/x";
        QTest::newRow("another address") << "https://10.1.2.3/x"
                                         << "https://10.1.2.3/x";
        QTest::newRow("not a link") << "not a link"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("bank with extra slashes") << "https://www.ecb.europa.eu//stats//rates?d=1#top"
                                                 << "https://www.ecb.europa.eu/stats//rates?d=1#top";
        QTest::newRow("bare bank domain") << "https://ecb.europa.eu///a"
                                          << "https://ecb.europa.eu/a";
        QTest::newRow("bank without a path") << "https://ecb.europa.eu"
                                             << "https://ecb.europa.eu/";
        QTest::newRow("bank host in capitals") << "HTTPS://WWW.ECB.EUROPA.EU//a"
                                               << "https://www.ecb.europa.eu/a";
        QTest::newRow("other host keeps its slashes") << "https://www.example.com//stats"
                                                      << "https://www.example.com//stats";
        QTest::newRow("look-alike host keeps its slashes") << "https://ecb.europa.eu.example.com//a"
                                                           << "https://ecb.europa.eu.example.com//a";
    }

    void sourceLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, accepted);
        const std::optional<QUrl> url = newsSourceUri(boost::json::value(link.toStdString()));
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), accepted);
    }

    void absentLinkIsRefused() { QVERIFY(!newsSourceUri(boost::json::value())); }

    // ---- the service's feed and the requests

    void storyIdIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("slash") << "demo/eurusd"
                               << "/news/demo%2Feurusd";
        QTest::newRow("space") << "a b"
                               << "/news/a%20b";
        QTest::newRow("percent") << "100%"
                                 << "/news/100%25";
        QTest::newRow("question mark") << "what?now"
                                       << "/news/what%3Fnow";
        QTest::newRow("hash") << "#1"
                              << "/news/%231";
        QTest::newRow("kept marks") << "it's-(ok)!~*._"
                                    << "/news/it's-(ok)!~*._";
        QTest::newRow("non-ASCII") << "\u00E9t\u00E9"
                                   << "/news/%C3%A9t%C3%A9";
    }

    void storyIdIsOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        ControllerFixture f;
        service::putNewsStory(f.service().store(), story(id.toStdString(), "Story " + id.toStdString()));
        QCOMPARE(newsStoryPath(id), path);
        const boost::json::object loaded = test::waitFor(fetchNewsStory(f.controller().api(), id));
        QCOMPARE(toQString(loaded.at("title").as_string()), "Story " + id);
        const auto sent = f.service().server().requests();
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(QString::fromStdString(sent.front().path), path);
        QVERIFY(sent.front().query.empty());
        QVERIFY(!sent.front().header("Authorization"));
    }

    void dotSegmentsReachNoOtherRoute()
    {
        // Qt turns %2E back into "." and the request would then leave /news: it is not sent at all.
        ControllerFixture f;
        service::putNewsStory(f.service().store(), story("..", "Dots"));
        QCOMPARE(newsStoryPath(".."), QStringLiteral("/news/%2E%2E"));
        f.service().server().clearRequests();
        QCOMPARE(failureOf(fetchNewsStory(f.controller().api(), QStringLiteral(".."))).message,
                 kGenericFailure);
        QVERIFY(f.service().server().requests().empty());
    }

    void feedServesTheStoredStories()
    {
        ControllerFixture f;
        service::NewsStory full = story("full", "Full story");
        full.source = "Wire";
        full.url = "https://www.example.com/full";
        full.summary = "Summary";
        full.publishedAt = "2024-03-05T11:00:00Z";
        service::putNewsStory(f.service().store(), full);
        service::NewsStory bare = story("bare", "Bare story");
        bare.detectedAt = "2024-03-05T11:30:00Z";
        service::putNewsStory(f.service().store(), bare);

        // Served without a sign-in, newest first; fields the story lacks are left out.
        const std::vector<boost::json::object> items = test::waitFor(fetchHeadlines(f.controller().api()));
        QCOMPARE(titlesOf(items), (QStringList{"Bare story", "Full story"}));
        QCOMPARE(items[0].size(), 3u); // id, title, detected_at
        QVERIFY(!items[0].contains("source") && !items[0].contains("published_at"));
        for (const char *key : {"id", "title", "source", "url", "summary", "published_at", "detected_at"})
            QVERIFY2(items[1].contains(key), key);
        QVERIFY(!f.service().server().requestsTo("GET", "/news").front().header("Authorization"));
    }

    void unknownStoryIsNotFound_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("unknown") << "nothing-here";
        QTest::newRow("quote") << "full' OR '1'='1";
        QTest::newRow("wildcard") << "%";
    }

    void unknownStoryIsNotFound()
    {
        QFETCH(QString, id);
        ControllerFixture f;
        service::putNewsStory(f.service().store(), story("full", "Full story"));
        const ApiFailure failure = failureOf(fetchNewsStory(f.controller().api(), id));
        QCOMPARE(failure.status, std::optional<int>(404));
        QCOMPARE(failure.message, QStringLiteral("This story is not in the news feed."));
        QVERIFY(failure.detail && failure.detail->is_string());
    }

    void feedRepliesAreRead_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("titles"); // "(fails)": the reply is refused
        QTest::newRow("unusable entries are dropped before the first 8 are taken")
            << QByteArray(R"({"items":[1,"x",null,[],{"title":""},{"title":"  "},{"title":5},{"id":9},)"
                          R"({"title":"a"},{"title":"b"},{"title":"c"},{"title":"d"},{"title":"e"},)"
                          R"({"title":"f"},{"title":"g"},{"title":" h "},{"title":"i"}]})")
            << QStringList{"a", "b", "c", "d", "e", "f", "g", " h "};
        QTest::newRow("no usable title") << QByteArray(R"({"items":[{"title":" "}]})") << QStringList();
        QTest::newRow("no list") << QByteArray(R"({"items":{}})") << QStringList{"(fails)"};
        QTest::newRow("a list, not an object") << QByteArray(R"([{"title":"a"}])") << QStringList{"(fails)"};
    }

    void feedRepliesAreRead()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, titles);
        ControllerFixture f;
        scriptFeed(f, body);
        try {
            QCOMPARE(titlesOf(test::waitFor(fetchHeadlines(f.controller().api()))), titles);
        } catch (const JsonShapeError &) {
            QCOMPARE(titles, QStringList{"(fails)"});
        }
    }

    void demoFeed()
    {
        ControllerFixture f;
        const auto now = service::Clock::now();
        QCOMPARE(service::seedDemoNews(f.service().store(), now), 12);
        QCOMPARE(service::seedDemoNews(f.service().store(), now), 12); // again: the same stories, moved
        const boost::json::array feed = service::newsFeed(f.service().store());
        QCOMPARE(feed.size(), 12u);
        int withoutSource = 0, emptySource = 0, withoutPublished = 0, refusedLinks = 0, acceptedLinks = 0;
        for (const boost::json::value &entry : feed) {
            const boost::json::object &item = entry.as_object();
            if (!item.contains("source")) ++withoutSource;
            if (item.contains("source") && item.at("source").as_string().empty()) ++emptySource;
            if (!item.contains("published_at")) ++withoutPublished;
            (newsSourceUri(item.at("url")) ? acceptedLinks : refusedLinks) += 1;
        }
        QVERIFY(withoutSource >= 2);
        QCOMPARE(emptySource, 1);
        QCOMPARE(withoutPublished, 1);
        QCOMPARE(refusedLinks, 1);
        QCOMPARE(acceptedLinks, 11);
        // The stories the demo notifications announce are in the feed.
        QVERIFY(service::newsStory(f.service().store(), "demo-news-fed-minutes"));
        QVERIFY(service::newsStory(f.service().store(), "demo-news/eurusd"));
    }

    // ---- the story

    void articleMetaLine_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<bool>("link");
        QTest::newRow("publisher")
            << QByteArray("{\"title\":\"T\",\"source\":\"Wire\",\"url\":\"https://www.example.com/a\"}")
            << "Wire \u00B7 Time unavailable" << true;
        QTest::newRow("empty publisher")
            << QByteArray("{\"title\":\"T\",\"source\":\"\",\"url\":\"https://www.example.com/a\"}")
            << " \u00B7 Time unavailable" << true;
        QTest::newRow("host for a missing publisher")
            << QByteArray("{\"title\":\"T\",\"url\":\"https://news.example.org/a\"}")
            << "news.example.org \u00B7 Time unavailable" << true;
        QTest::newRow("refused link") << QByteArray("{\"title\":\"T\",\"url\":\"http://127.0.0.1/a\"}")
                                      << "Publisher \u00B7 Time unavailable" << false;
        QTest::newRow("no link") << QByteArray(R"({"title":"T"})") << "Publisher \u00B7 Time unavailable"
                                 << false;
        QTest::newRow("detection time stands in")
            << QByteArray(R"({"title":"T","source":"Wire","detected_at":"2000-01-02T05:00:00Z"})")
            << "Wire \u00B7 Jan 2 \u00B7 00:00" << false;
        QTest::newRow("a null publication time is missing")
            << QByteArray(
                   R"({"title":"T","source":"Wire","published_at":null,"detected_at":"2000-01-02T05:00:00Z"})")
            << "Wire \u00B7 Jan 2 \u00B7 00:00" << false;
        QTest::newRow("a bad publication time is not replaced")
            << QByteArray(
                   R"({"title":"T","source":"Wire","published_at":"soon","detected_at":"2000-01-02T05:00:00Z"})")
            << "Wire \u00B7 Time unavailable" << false;
    }

    void articleMetaLine()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, meta);
        QFETCH(bool, link);
        NewsArticle article(boost::json::parse(item.toStdString()).as_object());
        QCOMPARE(shownText(article, "newsTitle"), QStringLiteral("T"));
        QCOMPARE(shownText(article, "newsMeta"), meta);
        QCOMPARE(findByText<QPushButton>(article, "Read original source") != nullptr, link);
    }

    void articleSummary_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("summary");
        QTest::newRow("trimmed") << QByteArray(R"({"title":"T","summary":"  Rates held.\n"})")
                                 << "Rates held.";
        QTest::newRow("only white space") << QByteArray(R"({"title":"T","summary":" \n "})") << "";
        QTest::newRow("absent") << QByteArray(R"({"title":"T"})") << "";
    }

    void articleSummary()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, summary);
        NewsArticle article(boost::json::parse(item.toStdString()).as_object());
        QCOMPARE(shownText(article, "newsSummary"), summary);
    }

    void sourceOpensInTheBrowser()
    {
        ControllerFixture f;
        QWidget window;
        auto *bar = new SnackBar(&window);
        auto *article = new NewsArticle(
            boost::json::parse("{\"title\":\"T\",\"url\":\"https://www.ecb.europa.eu//stats\"}").as_object(),
            &window);
        window.show();
        QTest::mouseClick(findByText<QPushButton>(*article, "Read original source"), Qt::LeftButton);
        QTRY_COMPARE(f.launcher().launched.size(), 1);
        QCOMPARE(f.launcher().launched.front().toString(), QStringLiteral("https://www.ecb.europa.eu/stats"));
        QTest::qWait(20);
        QVERIFY(!bar->isShowing());
    }

    void failedLaunchOffersTheLink()
    {
        ControllerFixture f;
        f.launcher().opens = false;
        QGuiApplication::clipboard()->clear();
        QWidget window;
        auto *bar = new SnackBar(&window);
        auto *article = new NewsArticle(
            boost::json::parse("{\"title\":\"T\",\"url\":\"https://ecb.europa.eu//a?x=1\"}").as_object(),
            &window);
        window.show();
        QTest::mouseClick(findByText<QPushButton>(*article, "Read original source"), Qt::LeftButton);
        QTRY_VERIFY(bar->isShowing());
        QCOMPARE(bar->message(), QStringLiteral("Couldn\u2019t open the original source."));
        QPushButton *copy = findByText<QPushButton>(*bar, "Copy link");
        QVERIFY(copy && copy->isVisibleTo(bar));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://ecb.europa.eu/a?x=1"));
    }

    void storyPreviewLoadsAndRetries()
    {
        ControllerFixture f;
        service::NewsStory item = story("demo/eurusd", "EUR/USD holds");
        item.source = "FX Desk";
        service::Fault late;
        late.delay = 200ms;
        f.service().server().scriptOnce("GET", "/news/demo%2Feurusd", late);
        NewsStoryPreview preview(f.controller().api(), QStringLiteral("demo/eurusd"));
        preview.show();
        // Not stored yet: the delayed first load finds nothing and fails.
        QVERIFY(preview.findChild<QProgressBar *>("storyProgress"));
        QCOMPARE(preview.state()->story(), NewsStoryPreviewState::Story::Pending);
        QTRY_COMPARE(preview.state()->story(), NewsStoryPreviewState::Story::Failed);
        QCOMPARE(shownText(preview, "storyFailedText"), QStringLiteral("Couldn\u2019t load this story."));
        QVERIFY(!visibleTexts(preview).contains("This story is not in the news feed."));

        service::putNewsStory(f.service().store(), item);
        QPushButton *retry = findByText<QPushButton>(preview, "Try again");
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(preview.state()->story(), NewsStoryPreviewState::Story::Pending);
        QTRY_COMPARE(preview.state()->story(), NewsStoryPreviewState::Story::Loaded);
        QTRY_COMPARE(shownText(preview, "newsTitle"), QStringLiteral("EUR/USD holds"));
        QCOMPARE(f.service().server().requestsTo("GET", "/news/demo%2Feurusd").size(), 2u);
    }

    void storyPreviewRefusesOtherReplies()
    {
        ControllerFixture f;
        f.service().scriptOnce("GET", "/news/x", 200, "[1]");
        NewsStoryPreview preview(f.controller().api(), QStringLiteral("x"));
        QTRY_COMPARE(preview.state()->story(), NewsStoryPreviewState::Story::Failed);
    }

    // ---- the ticker

    void firstLoadFailing()
    {
        ControllerFixture f;
        scriptFeed(f, "{}", 150ms, 500);
        NewsTicker ticker(f.controller().api(), kNoTicks);
        ticker.show();
        QCOMPARE(ticker.shownText(), QStringLiteral("Loading headlines\u2026"));
        QVERIFY(ticker.state().loading());
        QVERIFY(!ticker.findChild<QWidget *>("newsTickerChevron")->isVisibleTo(&ticker));
        QTRY_VERIFY(ticker.state().loadedOnce());
        QCOMPARE(ticker.shownText(), QStringLiteral("Headlines unavailable"));
        QCOMPARE(ticker.toolTip(), QStringLiteral("Headlines unavailable"));
        ticker.tap();
        QVERIFY(!ticker.popover()->isOpen());
        QVERIFY(!f.service().server().requestsTo("GET", "/news").front().header("Authorization"));

        // A later success shows the first headline.
        scriptFeed(f, feedOf({"First", "Second"}));
        test::waitFor(ticker.state().refresh());
        QCOMPARE(ticker.shownText(), QStringLiteral("First"));
        QVERIFY(ticker.findChild<QWidget *>("newsTickerChevron")->isVisibleTo(&ticker));
    }

    void failedRefreshKeepsTheHeadlines()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"First", "Second"}));
        NewsTicker ticker(f.controller().api(), kNoTicks);
        QTRY_COMPARE(ticker.state().items().size(), 2u);
        scriptFeed(f, "{}", 0ms, 503);
        test::waitFor(ticker.state().refresh());
        QCOMPARE(ticker.shownText(), QStringLiteral("First"));
        scriptFeed(f, R"({"items":[]})");
        test::waitFor(ticker.state().refresh());
        QCOMPARE(ticker.shownText(), QStringLiteral("Headlines unavailable"));
    }

    void headlineKeptAcrossRefreshes()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"A", "B", "C"}));
        NewsTicker ticker(f.controller().api(), kNoTicks);
        QTRY_COMPARE(ticker.state().items().size(), 3u);
        ticker.state().rotate();
        QCOMPARE(ticker.shownText(), QStringLiteral("B"));

        scriptFeed(f, feedOf({"X", "Y", "B"}));
        test::waitFor(ticker.state().refresh());
        QCOMPARE(ticker.state().index(), 2);
        QCOMPARE(ticker.shownText(), QStringLiteral("B"));

        scriptFeed(f, feedOf({"X", "Y"}));
        test::waitFor(ticker.state().refresh());
        QCOMPARE(ticker.state().index(), 0);
        QCOMPARE(ticker.shownText(), QStringLiteral("X"));
    }

    void oneRefreshAtATime()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"A"}), 300ms);
        NewsTicker ticker(f.controller().api(), kNoTicks);
        QVERIFY(ticker.state().loading());
        ticker.state().reload();
        ticker.state().didChangeAppLifecycleState(Qt::ApplicationActive);
        test::waitFor(ticker.state().refresh());
        QTRY_VERIFY(!ticker.state().loading());
        QCOMPARE(f.service().server().requestsTo("GET", "/news").size(), 1u);
        QCOMPARE(ticker.shownText(), QStringLiteral("A"));
    }

    void rotation_data()
    {
        QTest::addColumn<int>("headlines");
        QTest::addColumn<QString>("hold"); // what keeps the headline in place, or empty
        QTest::addColumn<QList<int>>("indexes");
        QTest::newRow("wraps") << 3 << "" << QList<int>{1, 2, 0};
        QTest::newRow("one headline") << 1 << "" << QList<int>{0, 0};
        QTest::newRow("hovered") << 3 << "hover" << QList<int>{0, 0};
        QTest::newRow("focused") << 3 << "focus" << QList<int>{0, 0};
        QTest::newRow("popover open") << 3 << "popover" << QList<int>{0, 0};
        QTest::newRow("in the background") << 3 << "background" << QList<int>{0, 0};
    }

    void rotation()
    {
        QFETCH(int, headlines);
        QFETCH(QString, hold);
        QFETCH(QList<int>, indexes);
        ControllerFixture f;
        scriptFeed(f, feedOf(QStringList{"A", "B", "C"}.mid(0, headlines)));
        QWidget window;
        window.resize(500, 200);
        auto *other = new QLineEdit(&window); // holds the keyboard focus, which would hold the headline
        other->setFocus();
        auto *ticker = new NewsTicker(f.controller().api(), kNoTicks, &window);
        ticker->move(200, 120); // away from the pointer, which would too
        window.show();
        QTRY_COMPARE(ticker->state().items().size(), std::size_t(headlines));
        QVERIFY(!ticker->state().hovered());
        if (hold == "hover") ticker->state().setHovered(true);
        if (hold == "focus") ticker->state().setFocused(true);
        if (hold == "popover") ticker->tap();
        if (hold == "background") ticker->state().didChangeAppLifecycleState(Qt::ApplicationInactive);
        for (int expected : indexes) {
            ticker->state().rotate();
            QCOMPARE(ticker->state().index(), expected);
        }
        // Once the condition ends, the next tick moves on.
        ticker->state().setHovered(false);
        ticker->state().setFocused(false);
        ticker->popover()->hide();
        if (hold == "background") ticker->state().didChangeAppLifecycleState(Qt::ApplicationActive);
        if (!hold.isEmpty()) {
            ticker->state().rotate();
            QCOMPARE(ticker->state().index(), 1);
        }
    }

    void pointerAndFocusHoldTheHeadline()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"A", "B"}));
        QWidget window;
        window.resize(500, 200);
        auto *ticker = new NewsTicker(f.controller().api(), kNoTicks, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(ticker->state().items().size(), 2u);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(ticker, &enter);
        QVERIFY(ticker->state().hovered());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(ticker, &leave);
        QVERIFY(!ticker->state().hovered());
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        // The window's activation may have given the chip the focus already, by no key.
        ticker->clearFocus();
        ticker->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(ticker->state().focused());
        ticker->clearFocus();
        QVERIFY(!ticker->state().focused());
        // Only the keyboard's focus holds it: not a click, nor the focus a closed story gives back.
        QCOMPARE(ticker->focusPolicy(), Qt::TabFocus);
        ticker->setFocus(Qt::PopupFocusReason);
        QTRY_VERIFY(ticker->hasFocus());
        QVERIFY(!ticker->state().focused());
        ticker->clearFocus();
        ticker->setFocus(Qt::BacktabFocusReason);
        QTRY_VERIFY(ticker->state().focused());
    }

    void timersRotateAndPollInTheForegroundOnly()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"A", "B"}));
        for (int i = 0; i < 20; ++i)
            scriptFeed(f, feedOf({"A", "B"}));
        NewsTicker ticker(f.controller().api(), NewsTickerTiming{40ms, 120ms});
        QTRY_COMPARE(ticker.state().items().size(), 2u);
        QTRY_COMPARE(ticker.state().index(), 1);
        QTRY_VERIFY(f.service().server().requestsTo("GET", "/news").size() >= 2);

        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
        QTRY_VERIFY(!ticker.state().loading());
        const std::size_t sent = f.service().server().requestsTo("GET", "/news").size();
        const int index = ticker.state().index();
        QTest::qWait(400);
        QCOMPARE(f.service().server().requestsTo("GET", "/news").size(), sent);
        QCOMPARE(ticker.state().index(), index);

        // Back in the foreground: a refresh at once, without waiting for the next poll.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(f.service().server().requestsTo("GET", "/news").size() > sent || ticker.state().loading(),
                 true);
        QTRY_VERIFY(f.service().server().requestsTo("GET", "/news").size() > sent);
    }

    void popoverKeepsItsStory()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"A", "B"}));
        QWidget window;
        window.resize(900, 600);
        auto *ticker = new NewsTicker(f.controller().api(), kNoTicks, &window);
        ticker->move(100, 500);
        window.show();
        QTRY_COMPARE(ticker->state().items().size(), 2u);
        QTest::mouseClick(ticker, Qt::LeftButton);
        QVERIFY(ticker->popover()->isOpen());
        QCOMPARE(shownText(*ticker->popover(), "popoverTitle"), QStringLiteral("Market news"));
        auto *close = ticker->popover()->findChild<QAbstractButton *>("popoverClose");
        QCOMPARE(close->toolTip(), QStringLiteral("Close news"));
        QCOMPARE(ticker->popover()->width(), 370);
        QCOMPARE(shownText(*ticker->popover(), "newsTitle"), QStringLiteral("A"));

        scriptFeed(f, feedOf({"C", "D"}));
        test::waitFor(ticker->state().refresh());
        QCOMPARE(ticker->shownText(), QStringLiteral("C"));
        QCOMPARE(shownText(*ticker->popover(), "newsTitle"), QStringLiteral("A"));
        QCOMPARE(toQString(ticker->state().popoverArticle()->at("title").as_string()), QStringLiteral("A"));

        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!ticker->popover()->isOpen());
        QVERIFY(!ticker->state().popoverOpen());
        ticker->tap();
        QTRY_COMPARE(shownText(*ticker->popover(), "newsTitle"), QStringLiteral("C"));
        ticker->tap();
        QVERIFY(!ticker->popover()->isOpen());
    }

    void lateAnswerAfterTheTickerIsGone()
    {
        ControllerFixture f;
        scriptFeed(f, feedOf({"A"}), 250ms);
        auto *ticker = new NewsTicker(f.controller().api(), kNoTicks);
        QVERIFY(ticker->state().loading());
        delete ticker;
        QTest::qWait(400);
        QCOMPARE(drainDetachedTasks(), 0);
        QCOMPARE(f.service().server().requestsTo("GET", "/news").size(), 1u);
    }
};

QTEST_MAIN(TestNews)
#include "test_news.moc"
