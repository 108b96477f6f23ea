#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ambrel {

class SignedInRequests;

// The trade-file imports: the service parses a file's text, previews what it would add, and saves
// it on commit. Each answer must be an object (else std::runtime_error, shown as the generic
// failure); it is copied out of the reply. Throws ApiFailure.

enum class ImportStep { Preview, Commit };

// A read view over an import preview (valid while it is held): what the preview shows of it and
// whether it offers the import. The counts are shown with shownPlain.
class ImportPreview {
public:
    explicit ImportPreview(const boost::json::object &preview) : preview_(preview) {}

    // Offered when "can_import" is exactly true and "new_count" is present, not null and not a
    // number equal to 0 (a value that reads as no number counts as some).
    bool canImport() const;
    // "environment" exactly "live"; anything else is paper.
    bool isLive() const;
    // The rows and skipped rows, copied for their grids.
    std::vector<boost::json::object> rows() const;
    std::vector<boost::json::object> skipped() const;
    // Each error as "Row {row}: {message}".
    QStringList rowErrors() const;
    // Each warning of a "warnings" list: a text unchanged, anything else in its readable text.
    QStringList warnings() const;

private:
    const boost::json::object &preview_;
};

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
QCoro::Task<boost::json::object> sendImport(SignedInRequests &requests, ImportStep step,
                                            TradingViewImport file);
// POST /imports/metatrader5/preview or /commit with broker_server, environment, currency,
// source_timezone and content.
QCoro::Task<boost::json::object> sendImport(SignedInRequests &requests, ImportStep step,
                                            Metatrader5Import file);

} // namespace ambrel
