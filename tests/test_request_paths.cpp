// Ids from the journal, the service or a file go into request paths as one encoded segment each:
// the in-process service must see exactly that segment, never a path the id reshaped.
#include "connections/connection_records.h"
#include "core/controller.h"
#include "journal/evidence_thumbnail.h"
#include "journal/trade_charts.h"
#include "journal/trade_inspector.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTest>

using namespace ambrel;
using namespace ambrel::test;

class TestRequestPaths : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;

    // The paths the service received since it last cleared its log, in order, without the sign-in's
    // own loads, which may still arrive on a busy machine.
    QStringList receivedPaths()
    {
        static const QStringList kSignInLoads{
            "/auth/me",     "/performance",           "/trades",        "/accounts",
            "/connections", "/connections/portfolio", "/notifications", "/notifications/stream"};
        QStringList paths;
        for (const auto &request : f_->service().server().requests()) {
            const QString path = QString::fromStdString(request.path);
            if (!kSignInLoads.contains(path) && !path.startsWith("/workspace/")) paths << path;
        }
        return paths;
    }

private Q_SLOTS:
    void init()
    {
        f_ = std::make_unique<ControllerFixture>();
        QVERIFY(f_->signIn());
        QTRY_VERIFY(!f_->controller().journalData().refreshing());
        f_->service().server().clearRequests();
    }

    void cleanup()
    {
        finishPendingWork();
        f_.reset();
    }

    void hostileIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("slash") << "x/y" << "x%2Fy";
        QTest::newRow("steps up") << "5/../../../accounts" << "5%2F..%2F..%2F..%2Faccounts";
        QTest::newRow("space") << "a b" << "a%20b";
        QTest::newRow("percent") << "%" << "%25";
        QTest::newRow("query") << "?" << "%3F";
        QTest::newRow("fragment") << "#" << "%23";
        QTest::newRow("non-ASCII") << "é" << "%C3%A9";
    }

    // The inspector's thumbnail (the trade's listing, then the chosen row's picture) and a
    // connection's records: each id reaches the service as exactly one segment.
    void hostileIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        const boost::json::object trade{{"id", id.toStdString()}, {"symbol", "EURUSD"}};
        const boost::json::array listing{
            boost::json::object{{"id", id.toStdString()}, {"has_image", true}, {"source_kind", "upload"}}};
        f_->service().scriptOnce("GET", "/trade-snapshots/" + segment, 200,
                                 QByteArray::fromStdString(boost::json::serialize(listing)));
        f_->service().scriptOnce("GET", "/trade-snapshots/image/" + segment, 200,
                                 R"({"image_base64":"iVBORw0KGgo="})");
        {
            PdfThumbnailState thumbnail({&f_->controller().journalData(), &f_->controller().session(),
                                         &f_->controller().requests(), trade, nullptr,
                                         PdfTradeInspector::endpointOf(trade, false)});
            QTRY_VERIFY(!thumbnail.loading());
            QCOMPARE(thumbnail.imageBytes(),
                     std::optional<QByteArray>(QByteArray::fromBase64("iVBORw0KGgo=")));
        }
        QCOMPARE(receivedPaths(),
                 (QStringList{"/trade-snapshots/" + segment, "/trade-snapshots/image/" + segment}));

        f_->service().server().clearRequests();
        f_->service().scriptOnce("GET", "/connections/" + segment + "/history", 200, "[]");
        {
            ConnectionRecords records(f_->controller(), id, ConnectionRecordsState::kHistory);
            QTRY_VERIFY(!records.state().busy());
            QCOMPARE(records.state().error(), std::nullopt);
        }
        QCOMPARE(receivedPaths(), QStringList{"/connections/" + segment + "/history"});
    }

    void dotStepsAreNotSent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
    }

    // An id of "." or ".." cannot travel as a segment of its own (the network layer folds it into
    // the path around it): nothing is sent, and the view shows its failure text.
    void dotStepsAreNotSent()
    {
        QFETCH(QString, id);
        const boost::json::object trade{{"id", id.toStdString()}, {"symbol", "EURUSD"}};
        {
            PdfThumbnailState thumbnail({&f_->controller().journalData(), &f_->controller().session(),
                                         &f_->controller().requests(), trade, nullptr,
                                         PdfTradeInspector::endpointOf(trade, false)});
            QTRY_VERIFY(!thumbnail.loading());
            QCOMPARE(thumbnail.caption(), std::optional<QString>("Chart preview could not be loaded."));
        }
        {
            ConnectionRecords records(f_->controller(), id, ConnectionRecordsState::kHistory);
            QTRY_VERIFY(!records.state().busy());
            QCOMPARE(records.state().error(),
                     std::optional<QString>("The request could not be completed. Please try again."));
        }
        QCOMPARE(receivedPaths(), QStringList());
        QVERIFY(f_->controller().session().isSignedIn());
    }

    // An open position's pictures are found by its account and its position number.
    void positionEndpointKeepsTheAccountOneSegment_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "acc-1" << "/trade-snapshots/positions/acc-1/77";
        QTest::newRow("slash") << "a/b" << "/trade-snapshots/positions/a%2Fb/77";
        QTest::newRow("dot dot") << ".." << "/trade-snapshots/positions/%2E%2E/77";
        QTest::newRow("dot") << "." << "/trade-snapshots/positions/%2E/77";
        QTest::newRow("kept marks") << "it's(1)!*" << "/trade-snapshots/positions/it's(1)!*/77";
    }

    void positionEndpointKeepsTheAccountOneSegment()
    {
        QFETCH(QString, account);
        QFETCH(QString, path);
        const boost::json::object position{{"account_id", account.toStdString()},
                                           {"source_position_id", "77"}};
        QCOMPARE(positionSnapshotsEndpoint(position), std::optional<QString>(path));
    }
};

QTEST_MAIN(TestRequestPaths)
#include "test_request_paths.moc"
