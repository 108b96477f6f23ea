/*
 * Fills trade_snapshots with sample captures for one user. seedDemoCharts() stops early when the
 * user already has a row there; otherwise a ChartSeeder reads the latest trades, gives each a
 * variant, and turns that variant into calls of capture() and savedRecord(), which build a
 * SnapshotInput and hand it to addTradeSnapshot(). Images come from picture(), which maps a trade
 * to a ChartScene. The check and the writes share one transaction. Trades and open positions must
 * already be in the store, since they are read from it.
 */
#include "demo/demo_charts.h"

#include "demo/chart_picture.h"
#include "store/store.h"
#include "journal/trade_snapshots.h"

#include <boost/json/object.hpp>

namespace ambrel::service {

namespace {

// How many of the latest trades get charts; they take the variants below in turn.
constexpr int kChartedTrades = 24;
// Added to the deal time, so a capture is stamped two seconds after the fill it shows; in
// milliseconds, like opened_at and closed_at.
constexpr std::int64_t kCaptureDelayMs = 2000;

// The sets of rows addVariant() can write for one trade. A new value needs a place in kVariants,
// or it does not come up in turn, and a case in the switch.
enum class Variant { exactMt5, brokerCandles, exactMt4, savedRecords, noChartAtExit, failedAtEntry };
constexpr Variant kVariants[] = {Variant::exactMt5,     Variant::brokerCandles, Variant::exactMt4,
                                 Variant::savedRecords, Variant::noChartAtExit, Variant::failedAtEntry};

// MT5's own period codes: H1 is 16385; minute periods are their minutes. MT4 counts minutes.
constexpr std::int64_t kMt5H1 = 16385;
constexpr std::int64_t kMt5M5 = 5;
constexpr std::int64_t kMt4H4 = 240;

// Filled by position from a query row, so the field order must match the column order in
// latestTrades(); addOpenPositionChart() fills it the same way.
struct Trade {
    std::int64_t id;
    std::int64_t accountId;
    std::string symbol;
    bool longTrade;
    double entry;
    double exit;
    std::int64_t openedAt;
    std::int64_t closedAt;
    std::string positionId;
    // A TradingView paper-trading account: its trades come from file imports, never from a terminal.
    bool imported = false;
};

// Meant for a single run() inside the transaction that owns db: it keeps only a reference to it,
// and its counters are not reset.
class ChartSeeder {
public:
    ChartSeeder(Store::Locked &db, std::string userId) : db_(db), userId_(std::move(userId)) {}

    DemoCharts run()
    {
        DemoCharts result;
        // Advances only for trades that are not imported, because the conditional below skips the
        // increment otherwise. With trades A, imported B and C, A gets exactMt5, B savedRecords
        // and C brokerCandles, so imports leave no gap in the rotation.
        int index = 0;
        for (const Trade &trade : latestTrades()) {
            // An imported trade can carry only the broker records its import attached.
            addVariant(trade,
                       trade.imported ? Variant::savedRecords : kVariants[index++ % std::size(kVariants)]);
            ++result.trades;
        }
        addOpenPositionChart();
        result.pictures = pictures_;
        result.positions = positions_;
        return result;
    }

private:
    // Reads the trades into memory, latest close first, before a snapshot is written. Variants are
    // handed out in this order, so reordering the query changes which trade shows which kind.
    std::vector<Trade> latestTrades()
    {
        auto rows = db_.prepare(
            "SELECT t.id, t.account_id, t.symbol, t.direction, t.average_entry, t.average_exit, "
            "t.opened_at, t.closed_at, COALESCE(t.source_position_id, ''), "
            "a.provider = 'tradingview_paper' FROM trades t JOIN accounts a ON a.id = t.account_id "
            "WHERE t.user_id = ? ORDER BY t.closed_at DESC LIMIT ?");
        rows.bindAll(userId_, kChartedTrades);
        std::vector<Trade> trades;
        while (rows.step()) {
            trades.push_back({rows.int64(0), rows.int64(1), rows.text(2), rows.text(3) == "long",
                              rows.real(4), rows.real(5), rows.int64(6), rows.int64(7), rows.text(8),
                              rows.int64(9) != 0});
        }
        return trades;
    }

    // Builds the scene for one side of a trade; exitChart decides whether the exit is shown. Call
    // it only for a row that stores an image, since it adds one to the picture count.
    std::vector<unsigned char> picture(const Trade &trade, bool exitChart, bool brokerCandles, bool mt4)
    {
        ChartScene scene;
        scene.entryPrice = trade.entry;
        scene.exitPrice = trade.exit;
        scene.longTrade = trade.longTrade;
        scene.showExit = exitChart;
        scene.brokerCandles = brokerCandles;
        scene.mt4 = mt4;
        // Entry and exit charts of a trade get neighbouring seeds: trade 7 uses 14 and 15, trade 8
        // uses 16 and 17. The same trade id gives the same seeds on another run.
        scene.seed = static_cast<std::uint32_t>(trade.id * 2 + (exitChart ? 1 : 0));
        ++pictures_;
        return drawChartPng(scene);
    }

    // One capture of the entry ("entry") or the exit ("exit") of the trade.
    void capture(const Trade &trade, const std::string &phase, const char *sourceKind, std::int64_t timeframe,
                 const std::string &status, bool brokerCandles)
    {
        const bool exitChart = phase == "exit";
        const std::int64_t at = (exitChart ? trade.closedAt : trade.openedAt) + kCaptureDelayMs;
        boost::json::object capture{{"phase", phase},
                                    {"symbol", trade.symbol},
                                    {"timeframe", timeframe},
                                    {"deal_time_msc", exitChart ? trade.closedAt : trade.openedAt}};
        // The key is added only for broker candles and must be set before capture is moved into
        // the document. The source kind does not tell them apart, because they share
        // mt5_auto_chart with exact screenshots.
        if (brokerCandles) capture["kind"] = "broker_candle_chart";
        SnapshotInput snapshot;
        snapshot.tradeId = trade.id;
        snapshot.accountId = trade.accountId;
        snapshot.sourcePositionId = trade.positionId;
        snapshot.sourceKind = sourceKind;
        snapshot.status = status;
        snapshot.timeframe = timeframe;
        snapshot.capturedAt = at;
        snapshot.createdAt = at;
        snapshot.document = {{"capture", std::move(capture)}, {"terminal", "demo"}};
        const bool mt4 = std::string_view(sourceKind) == "mt4_auto_chart";
        // A no_chart or failed row keeps its metadata but gets no image, and as picture() is not
        // called, it is not counted either.
        if (status == "captured") snapshot.image = picture(trade, exitChart, brokerCandles, mt4);
        addTradeSnapshot(db_, userId_, snapshot);
    }

    // An older attachment kept with its broker record: its picture, or the record alone.
    void savedRecord(const Trade &trade, std::int64_t minutesAfter, bool withPicture)
    {
        SnapshotInput snapshot;
        snapshot.tradeId = trade.id;
        snapshot.accountId = trade.accountId;
        snapshot.sourcePositionId = trade.positionId;
        // minutesAfter spaces the records of one trade: 10 gives 600000 ms after the close. Source
        // kind, status, timeframe and capture time are left at their SnapshotInput defaults.
        snapshot.createdAt = trade.closedAt + minutesAfter * 60000;
        snapshot.document = {{"broker_record",
                              {{"symbol", trade.symbol},
                               {"side", trade.longTrade ? "buy" : "sell"},
                               {"open_price", trade.entry},
                               {"close_price", trade.exit}}},
                             {"attached_by", "import"}};
        snapshot.withHash = true;
        if (withPicture) snapshot.image = picture(trade, true, false, false);
        addTradeSnapshot(db_, userId_, snapshot);
    }

    void addVariant(const Trade &trade, Variant variant)
    {
        switch (variant) {
        case Variant::exactMt5:
            capture(trade, "entry", "mt5_auto_chart", kMt5H1, "captured", false);
            capture(trade, "exit", "mt5_auto_chart", kMt5H1, "captured", false);
            return;
        case Variant::brokerCandles:
            capture(trade, "entry", "mt5_auto_chart", kMt5M5, "captured", true);
            capture(trade, "exit", "mt5_auto_chart", kMt5M5, "captured", true);
            return;
        case Variant::exactMt4:
            capture(trade, "entry", "mt4_auto_chart", kMt4H4, "captured", false);
            capture(trade, "exit", "mt4_auto_chart", kMt4H4, "captured", false);
            return;
        case Variant::savedRecords:
            savedRecord(trade, 10, true);
            savedRecord(trade, 20, true);
            savedRecord(trade, 30, false);
            return;
        case Variant::noChartAtExit:
            capture(trade, "entry", "mt5_auto_chart", kMt5H1, "captured", false);
            capture(trade, "exit", "mt5_auto_chart", kMt5H1, "no_chart", false);
            return;
        case Variant::failedAtEntry:
            capture(trade, "entry", "mt5_auto_chart", kMt5H1, "failed", false);
            capture(trade, "exit", "mt5_auto_chart", kMt5H1, "captured", false);
            savedRecord(trade, 10, false);
            return;
        }
    }

    void addOpenPositionChart()
    {
        auto rows =
            db_.prepare("SELECT account_id, symbol, direction, average_entry, current_price, opened_at, "
                        "source_position_id FROM open_positions WHERE user_id = ? AND source_position_id "
                        "IS NOT NULL ORDER BY id LIMIT 1");
        rows.bind(1, userId_);
        if (!rows.step()) return;
        // Borrows the Trade shape so picture() can be used: the exit is the current price and both
        // times are the opening. The id of 0 only feeds the chart seed; tradeId is not set on the
        // snapshot, which is tied to the position by account and source position id.
        const Trade position{0,
                             rows.int64(0),
                             rows.text(1),
                             rows.text(2) == "long",
                             rows.real(3),
                             rows.real(4),
                             rows.int64(5),
                             rows.int64(5),
                             rows.text(6)};
        SnapshotInput snapshot;
        snapshot.accountId = position.accountId;
        snapshot.sourcePositionId = position.positionId;
        snapshot.sourceKind = "mt5_auto_chart";
        snapshot.timeframe = kMt5H1;
        snapshot.capturedAt = position.openedAt + kCaptureDelayMs;
        snapshot.createdAt = *snapshot.capturedAt;
        snapshot.document = {{"capture",
                              {{"phase", "entry"},
                               {"symbol", position.symbol},
                               {"timeframe", kMt5H1},
                               {"deal_time_msc", position.openedAt}}},
                             {"terminal", "demo"}};
        snapshot.image = picture(position, false, false, false);
        addTradeSnapshot(db_, userId_, snapshot);
        ++positions_;
    }

    Store::Locked &db_;
    std::string userId_;
    int pictures_ = 0;
    int positions_ = 0;
};

} // namespace

DemoCharts seedDemoCharts(Store &store, const std::string &userId)
{
    return store.transaction([&](Store::Locked &db) {
        auto existing = db.prepare("SELECT 1 FROM trade_snapshots WHERE user_id = ? LIMIT 1");
        existing.bind(1, userId);
        // One row of whatever kind is enough to skip, so snapshots that did not come from this
        // code also keep the demo ones out.
        if (existing.step()) return DemoCharts{};
        return ChartSeeder(db, userId).run();
    });
}

} // namespace ambrel::service
