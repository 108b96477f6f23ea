#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>

#include <string>

namespace ambrel {

class JournalController;

// The trade-file imports: the service parses a file's text, previews what it would add, and saves
// it on commit. Each answer must be an object (else std::runtime_error, shown as the generic
// failure); it is copied out of the reply. Throws ApiFailure.

enum class ImportStep { Preview, Commit };

// A TradingView paper-trading order-history CSV for one journal account.
struct TradingViewImport {
    QString accountId;
    QString sourceTimeZone;
    std::string content;
};

// A MetaTrader 5 positions report, decoded to text.
struct Metatrader5Import {
    QString brokerServer;
    QString environment; // "paper" or "live"
    QString currency;
    QString sourceTimeZone;
    std::string content;
};

// POST /imports/tradingview/preview or /commit with account_id, source_timezone and content.
QCoro::Task<boost::json::object> sendImport(JournalController &controller, ImportStep step,
                                            TradingViewImport file);
// POST /imports/metatrader5/preview or /commit with broker_server, environment, currency,
// source_timezone and content.
QCoro::Task<boost::json::object> sendImport(JournalController &controller, ImportStep step,
                                            Metatrader5Import file);

} // namespace ambrel
