/*
 * Turns a short text ledger into wallet activities and, for tests that need rows, writes them to
 * the store. ledgerOf only parses; addWallet calls it inside one transaction, ties each activity
 * to a freshly seeded connection and collects the new row ids in ledger order.
 */
#include "support/wallet_ledgers.h"

#include "connections/exchange_connections.h"
#include "store/statement.h"

#include <QStringList>

#include <sstream>

namespace ambrel::test {

namespace {

std::optional<service::WalletDecimal> decimalOf(const std::string &text)
{
    return service::WalletDecimal::parse(text);
}

} // namespace

std::vector<service::WalletActivity> ledgerOf(const QString &lines)
{
    std::vector<service::WalletActivity> activities;
    for (const QString &line : lines.split(u';', Qt::SkipEmptyParts)) {
        std::istringstream words(line.trimmed().toStdString());
        service::WalletActivity activity;
        // Ids follow the position in the result and times are in milliseconds: the third record
        // gets id 3 and time 3000, and at=90 replaces that time with 90000.
        activity.id = static_cast<std::int64_t>(activities.size()) + 1;
        activity.occurredAt = activity.id * 1000;
        activity.status = "completed";
        std::string amount;
        words >> activity.type >> activity.asset >> amount;
        // The first three words are required, and the amount must parse, because the optional is
        // dereferenced here.
        activity.amount = *decimalOf(amount);
        activity.transactionId = "tx-" + std::to_string(activity.id);
        std::string word;
        while (words >> word) {
            // Splits at the first "=", so total=12.50 gives the key total and the value 12.50.
            // Unknown keys are ignored.
            const std::size_t equals = word.find('=');
            const std::string key = word.substr(0, equals);
            const std::string value = word.substr(equals + 1);
            if (key == "total")
                activity.total = decimalOf(value);
            else if (key == "native")
                activity.nativeAmount = decimalOf(value);
            else if (key == "fee")
                activity.fee = decimalOf(value);
            else if (key == "conv")
                activity.conversionId = value;
            else if (key == "status")
                activity.status = value;
            else if (key == "at")
                activity.occurredAt = std::stoll(value) * 1000;
        }
        activities.push_back(std::move(activity));
    }
    return activities;
}

WalletRecords addWallet(service::Store &store, const std::string &userId, const QString &lines)
{
    return store.transaction([&](service::Store::Locked &db) {
        WalletRecords records;
        service::seedDemoConnection(db, userId, service::Clock::now());
        // The highest id picks the connection just seeded, even if the user already had others.
        auto connection = db.prepare("SELECT max(id) FROM exchange_connections WHERE user_id = ?");
        connection.bind(1, userId);
        connection.step();
        records.connection = connection.int64(0);
        db.prepare("UPDATE exchange_connections SET regular_error = NULL WHERE id = ?")
            .bind(1, records.connection)
            .run();
        for (const service::WalletActivity &activity : ledgerOf(lines)) {
            auto insert = db.prepare("INSERT INTO wallet_activity (user_id, connection_id, external_id, "
                                     "occurred_at, type, status, "
                                     "asset, amount, native_amount, total, conversion_id, source_hash) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // Fills the first eight placeholders; the rest are bound one by one because three of
            // them may be NULL. The user id on the end keeps external ids apart when two users get
            // the same ledger text. The first record, at 1000, is stored as 1700000001000.
            insert.bindAll(userId, records.connection, activity.transactionId + userId,
                           1700000000000 + activity.occurredAt, activity.type, activity.status,
                           activity.asset, activity.amount.text());
            // An absent optional is stored as NULL, which keeps "not given" distinct from a zero
            // amount.
            if (activity.nativeAmount)
                insert.bind(9, activity.nativeAmount->text(2));
            else
                insert.bind(9, nullptr);
            if (activity.total)
                insert.bind(10, activity.total->text(2));
            else
                insert.bind(10, nullptr);
            if (activity.conversionId.empty())
                insert.bind(11, nullptr);
            else
                insert.bind(11, activity.conversionId);
            insert.bind(12, "hash-" + activity.transactionId);
            insert.run();
            records.ids.push_back(db.lastInsertId());
        }
        return records;
    });
}

} // namespace ambrel::test
