#pragma once

#include "core/trade_records.h"
#include "ui/navigation.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QObject>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

class QWidget;

namespace ambrel {

class JournalController;

// The trades a review steps through: records of a held journal answer (referenced, so a queue of
// the whole journal costs a pointer a trade) or copies a caller made. An item is read as a copy,
// because the review keeps its trade apart from the journal.
class TradeQueue {
public:
    TradeQueue() = default;
    TradeQueue(RecordDocument owner, RecordRefs records);
    TradeQueue(std::vector<boost::json::object> copies);
    TradeQueue(std::initializer_list<boost::json::object> copies);

    std::size_t size() const { return records_.empty() ? copies_.size() : records_.size(); }
    bool empty() const { return size() == 0; }
    boost::json::object operator[](std::size_t index) const;
    boost::json::object front() const { return (*this)[0]; }
    // Whether the item's "id" equals `id`; an absent "id" equals nothing.
    bool hasId(std::size_t index, const boost::json::value &id) const;
    // The journal answer the queue refers to, or none for a queue of copies.
    const RecordDocument &owner() const { return owner_; }
    // The same trades, by "id", in a newer answer of the journal (its trades and open positions),
    // so the queue no longer keeps the old answer; a trade the new answer lacks leaves the queue.
    TradeQueue rebasedOn(const RecordDocument &journal) const;

private:
    RecordDocument owner_; // keeps the records alive
    RecordRefs records_;   // the queue refers to records while there are any
    std::vector<boost::json::object> copies_;
};
using OpenReview = std::function<QCoro::Task<>(boost::json::object trade, TradeQueue queue)>;

// Lets any view below the workspace switch its page or open a trade review.
class PdfNavigationScope : public QObject {
    Q_OBJECT
public:
    // Attaches itself to `host` (as its child).
    PdfNavigationScope(QWidget &host, OpenReview openReview, WorkspaceNavigate navigate);

    // The nearest scope above `context`, or none.
    static PdfNavigationScope *of(const QWidget *context);
    // As above, and `context` is rebuilt with `rebuild` every time the shell
    // rebuilds the scope, until it is destroyed. Asking again adds no second connection.
    template <typename View> static PdfNavigationScope *of(View *context, void (View::*rebuild)())
    {
        PdfNavigationScope *scope = of(static_cast<const QWidget *>(context));
        if (scope)
            QObject::connect(scope, &PdfNavigationScope::changed, context, rebuild, Qt::UniqueConnection);
        return scope;
    }

    QCoro::Task<> openReview(boost::json::object trade, TradeQueue queue) const;
    QCoro::Task<> navigate(int page, QString section = QStringLiteral("closed"),
                           std::optional<QString> tab = std::nullopt) const;

    // Tells the views that depend on the scope to rebuild; the shell calls it on each of its rebuilds.
    void announce() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    OpenReview openReview_;
    WorkspaceNavigate navigate_;
};

// Shows a trade's review as a page of its own over the window of the context,
// completing when it closes. The journal pages provide it; the app sets it at start-up.
using TradeReviewPage =
    std::function<QCoro::Task<>(QWidget *context, JournalController &controller, boost::json::object trade)>;
void setTradeReviewPage(TradeReviewPage page);

// Opens a trade's review in the workspace above `context` (with `queue` for
// previous and next; none means the controller's current trades), completing
// once it is shown or refused. Outside a workspace it shows the review as a
// page of its own and completes when that closes.
QCoro::Task<> openTradeReview(QWidget *context, JournalController &controller, boost::json::object trade,
                              std::optional<TradeQueue> queue = std::nullopt);

} // namespace ambrel
