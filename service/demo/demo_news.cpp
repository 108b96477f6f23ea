/*
 * Turns a fixed table of headlines into news stories and stores them one by one. Each entry holds
 * ages instead of dates, and seedDemoNews() subtracts them from now, so the spacing between
 * stories stays the same whenever it runs. Optional table fields without a value leave the
 * matching story field unset, which gives the feed incomplete stories beside complete ones. The
 * ids are fixed, so a later run writes the same ids again.
 */
#include "demo/demo_news.h"

#include "common/text.h"
#include "notices/news.h"
#include "store/store.h"

#include <chrono>
#include <optional>
#include <string>

namespace ambrel::service {

namespace {

using namespace std::chrono;

struct DemoHeadline {
    // Two of these ids, demo-news-fed-minutes and demo-news/eurusd, are repeated as article_id in
    // the sample notifications of demo_seed.cpp, so a change here has to be made there too.
    const char *id;
    const char *title;
    std::optional<const char *> source; // none: the story has no publisher field at all
    const char *url;
    // May be only spaces, as in the Nasdaq entry, and is passed on untrimmed.
    const char *summary;
    std::optional<seconds> publishedAgo; // none: only the time it was picked up is known
    // No larger than publishedAgo where both are given, so that a story is not picked up before it
    // was published.
    seconds detectedAgo;
};

// The ids, titles and links are made up; the hosts are ordinary https sites so "Read original source"
// shows, but for the loopback link, which the app refuses.
const DemoHeadline kHeadlines[] = {
    {"demo-news-fed-minutes", "Fed minutes show officials split on the pace of rate cuts", "Market Wire",
     "https://www.example-markets.com/news/fed-minutes-split",
     "Several policymakers preferred to wait for more inflation data before easing again, the minutes of "
     "the last meeting show. Futures traders trimmed bets on a cut at the next meeting.",
     seconds(25), seconds(20)},
    {"demo-news-oil", "Oil climbs as supply talks stall", "Energy Desk",
     "https://energy.example-news.org/oil-climbs-supply-talks",
     "Brent rose for a third session after producers ended their meeting without an agreement on output.",
     minutes(4), minutes(3)},
    {"demo-news/eurusd", "EUR/USD holds near 1.08 ahead of euro-area inflation figures", std::nullopt,
     "https://fx.example-markets.com/eurusd-ahead-of-cpi",
     "The pair traded in a narrow range as investors waited for the flash inflation estimate.", minutes(38),
     minutes(37)},
    {"demo-news-ecb-rates", "Reference rates: the euro firms against the yen", "Central bank statistics",
     "https://www.ecb.europa.eu//stats/policy_and_exchange_rates/euro_reference_exchange_rates/html/"
     "index.en.html",
     "The daily reference rates were published at 16:00 CET.", hours(1) + minutes(5), hours(1)},
    {"demo-news-nasdaq", "Nasdaq futures slip as chipmakers give back gains", "",
     "https://www.example-markets.com/news/nasdaq-futures-chipmakers", "   ", hours(3), hours(3)},
    {"demo-news-gold", "Gold steadies after its sharpest weekly drop since spring", "Metals Daily",
     "https://metals.example-news.org/gold-steadies",
     "Bullion found buyers below the 50-day average as the dollar eased.", hours(6), hours(6)},
    {"demo-news-bitcoin", "Bitcoin volatility falls to a six-month low", "Crypto Ledger",
     "https://www.example-crypto.net/markets/bitcoin-volatility-low",
     "Implied volatility on one-month options dropped below 40 % as spot prices held in a tight range.",
     std::nullopt, hours(9)},
    {"demo-news-yen", "Yen weakens past 150 per dollar; traders watch for intervention", std::nullopt,
     "https://fx.example-markets.com/yen-150",
     "Officials repeated that they are watching currency moves closely.", hours(14), hours(14)},
    {"demo-news-earnings", "Earnings season: banks beat estimates on trading revenue", "Market Wire",
     "http://127.0.0.1:8080/internal/earnings-preview",
     "Fixed-income trading lifted results at the largest lenders. This copy of the story links to a "
     "machine on the local network, so the app offers no link to it.",
     hours(23) + minutes(40), hours(23)},
    {"demo-news-pmi", "Manufacturing activity contracts for a fourth month", "Economy Today",
     "https://www.example-economy.org/pmi-contracts",
     "New orders fell again while price pressures eased, the purchasing managers' survey shows.", hours(30),
     hours(30)},
    {"demo-news-treasuries", "Treasury yields edge lower after a strong bond auction", "Rates Review",
     "https://rates.example-news.org/auction-demand",
     "Demand at the ten-year sale was the strongest in months, pulling yields off their highs.", hours(52),
     hours(52)},
    {"demo-news-copper", "Copper hits a two-month high on supply worries", "Metals Daily",
     "https://metals.example-news.org/copper-two-month-high",
     "A strike at a large mine raised concerns about supply for the rest of the quarter.", hours(75),
     hours(75)},
};

} // namespace

int seedDemoNews(Store &store, Clock::time_point now)
{
    int written = 0;
    for (const DemoHeadline &headline : kHeadlines) {
        NewsStory story;
        story.id = headline.id;
        story.title = headline.title;
        // Tests whether the optional holds a value, not whether the text is empty. The Nasdaq
        // story therefore gets a source that is an empty string, while the EUR/USD story gets
        // none.
        if (headline.source) story.source = std::string(*headline.source);
        story.url = headline.url;
        story.summary = headline.summary;
        // With now at 12:00, the oil story is published at 11:56 and detected at 11:57. Without a
        // publishedAgo the field stays unset instead of falling back to the detection time.
        if (headline.publishedAgo) story.publishedAt = isoTime(now - *headline.publishedAgo);
        story.detectedAt = isoTime(now - headline.detectedAgo);
        putNewsStory(store, story);
        ++written;
    }
    // Counts the stories handed over, so the result is the table size, twelve at present, also
    // when they already existed.
    return written;
}

} // namespace ambrel::service
