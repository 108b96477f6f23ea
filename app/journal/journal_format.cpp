/*
 * Turns trade records into short display texts: where a trade was made, how long it was held and
 * what it earned. The public overloads accept either form of record and pass it to one template
 * per text, so both forms follow the same rules. Missing data gives a fallback text or value
 * rather than an error.
 */
#include "journal/journal_format.h"

#include "core/format_settings.h"
#include "core/formatting.h"
#include "core/journal_data.h"

#include <QRegularExpression>

#include <chrono>
#include <cmath>

namespace ambrel {
namespace {

const QString kUnavailable = QStringLiteral("Unavailable");

using Accounts = RefsOf<boost::json::object>;

// Gives null when the trade names no account or none in the list has that id. The pointer refers
// to an object of the list and is valid only as long as that object.
template <class Object> const boost::json::object *accountOf(const Accounts &accounts, const Object &trade)
{
    const std::optional<QString> accountId = recordText(trade, "account_id");
    if (!accountId) return nullptr;
    for (const boost::json::object *account : accounts) {
        if (textIs(*account, "id", *accountId)) return account;
    }
    return nullptr;
}

// Two accounts may share a name; a missing name counts as equal to a missing name.
bool nameIsShared(const Accounts &accounts, const boost::json::object &account)
{
    const std::optional<QString> name = recordText(account, "name");
    // The account itself is in the count when it comes from the same list, so a shared name means
    // more than one.
    int sharing = 0;
    for (const boost::json::object *other : accounts) {
        if (recordText(*other, "name") == name) ++sharing;
    }
    return sharing > 1;
}

// An unknown or empty provider gets the wallet icon.
QString platformIcon(const QString &provider)
{
    if (provider == QLatin1String("coinbase")) return QStringLiteral("currency_bitcoin");
    if (provider.startsWith(QLatin1String("metatrader"))) return QStringLiteral("candlestick_chart");
    return QStringLiteral("account_balance_wallet");
}

// Whole seconds, cut toward zero; none when the record gives no span.
template <class Object> std::optional<double> heldSeconds(const Object &trade)
{
    // Adding zero turns the -0 of a small negative span into 0, which prints without a sign.
    if (const std::optional<double> seconds = recordNumber(trade, "duration_seconds"))
        return std::trunc(*seconds) + 0.0;
    // Used only when the record has no duration of its own. An open trade without one therefore
    // has no duration here.
    const std::optional<UtcTime> closed = recordTime(trade, "closed_at");
    if (!closed) return std::nullopt;
    // With no opening time the current time stands in. A trade closed an hour ago then gives about
    // -3600, which durationOf() shows as "Unavailable".
    const UtcTime opened = recordTime(trade, "opened_at").value_or(currentUtcTime());
    return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(*closed - opened).count());
}

// Whole numbers of any size a finite double holds, without an integer overflow.
QString whole(double value)
{
    return QString::number(value, 'f', 0);
}

template <class Object> QString durationOf(const Object &trade)
{
    // Parts are cut, not rounded: 59 gives "59s" and 3599 gives "59m".
    const std::optional<double> seconds = heldSeconds(trade);
    if (!seconds || *seconds < 0) return kUnavailable;
    const double s = *seconds;
    if (s < 60) return whole(s) + QLatin1Char('s');
    if (s < 3600) return whole(std::floor(s / 60)) + QLatin1Char('m');
    if (s < 86400) {
        // For 7500 seconds this is 2, and the 300 left over make 5 minutes: "2h 5m".
        const double hours = std::floor(s / 3600);
        return whole(hours) + QStringLiteral("h ") + whole(std::floor((s - hours * 3600) / 60)) +
               QLatin1Char('m');
    }
    // The remainder first, so the day count comes from an exact multiple of a day.
    const double rest = std::fmod(s, 86400);
    // For 93784 seconds the rest is 7384, giving "1d 2h"; the minutes are dropped.
    return whole((s - rest) / 86400) + QStringLiteral("d ") + whole(std::floor(rest / 3600)) +
           QLatin1Char('h');
}

template <class Value> QString resultOf(const Value &value, const std::optional<QString> &currency)
{
    const std::optional<double> number = readNumber(value);
    // Dollar amounts, amounts without a currency and values that are not finite numbers are left
    // to overviewResult().
    if (!number || !std::isfinite(*number) || !currency || *currency == QLatin1String("USD"))
        return overviewResult(value, currency);
    const QString pattern = FormatSettings::groupNumbers() ? QStringLiteral("#,##0.00##########")
                                                           : QStringLiteral("0.00##########");
    // Only a gain gets a sign here, so zero has none: 12.5 in EUR reads "+12.50 EUR".
    const QString sign = *number > 0 ? QStringLiteral("+") : QString();
    return sign + formatDecimal(*number, pattern) + QLatin1Char(' ') + *currency;
}

template <class Object> TradeSource sourceOf(const Accounts &accounts, const Object &trade)
{
    const boost::json::object *account = accountOf(accounts, trade);
    // The account's provider comes first, then the trade's own provider, then its source.
    std::optional<QString> provider = account ? recordText(*account, "provider") : std::nullopt;
    if (!provider) provider = recordText(trade, "provider");
    if (!provider) provider = recordText(trade, "source");
    const QString providerId = provider.value_or(QString());

    // For the name the order is reversed: the trade's own account name goes before that of the
    // account.
    std::optional<QString> label = recordText(trade, "account_name");
    if (!label && account) label = recordText(*account, "name");
    QString accountLabel = label.value_or(QStringLiteral("Account unavailable"));

    if (providerId.startsWith(QLatin1String("metatrader"))) {
        // Terminal accounts are often named after the terminal, which the platform name already says.
        static const QRegularExpression terminalPrefix(QStringLiteral("^MT[45]\\s*[·:-]\\s*"),
                                                       QRegularExpression::UseUnicodePropertiesOption);
        // "MT5 - Main" becomes "Main", while "MT5 Main" stays, as it has no separator.
        accountLabel.remove(terminalPrefix);
    }
    // Accounts with the same name are told apart by the last eight characters of their id; a
    // shorter id is shown whole. The comparison uses the stored name, not the shortened label.
    if (account && nameIsShared(accounts, *account)) {
        accountLabel += QStringLiteral(" · ") + recordText(*account, "id").value_or(QString()).right(8);
    }
    // brokerName() gets the optional itself, so a missing provider is not turned into an empty
    // one.
    return TradeSource{accountLabel, brokerName(provider), platformIcon(providerId)};
}

} // namespace

QString TradeSource::text() const
{
    return platformName + QStringLiteral(" · ") + accountLabel;
}

TradeSource tradeSource(const Accounts &accounts, const TradeRecord &trade)
{
    return sourceOf(accounts, trade);
}

TradeSource tradeSource(const Accounts &accounts, const boost::json::object &trade)
{
    return sourceOf(accounts, trade);
}

// Takes the accounts from the journal data as they are at the time of the call.
TradeSource tradeSource(const JournalData &data, const TradeRecord &trade)
{
    return sourceOf(data.accounts().items, trade);
}

TradeSource tradeSource(const JournalData &data, const boost::json::object &trade)
{
    return sourceOf(data.accounts().items, trade);
}

QString tradeDuration(const TradeRecord &trade)
{
    return durationOf(trade);
}

QString tradeDuration(const boost::json::object &trade)
{
    return durationOf(trade);
}

QString journalResult(const boost::json::value &value, const std::optional<QString> &currency)
{
    return resultOf(value, currency);
}

QString journalResult(const RecordValue &value, const std::optional<QString> &currency)
{
    return resultOf(value, currency);
}

} // namespace ambrel
