#pragma once

#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QObject>

#include <optional>
#include <vector>

class QWidget;

namespace ambrel {

class JournalController;

using TradeQueue = std::vector<boost::json::object>;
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
