/*
 * Draws a news story and, for a story known just by its id, loads it first. NewsArticle builds its
 * labels once from the item it owns and opens the link through the platform's launcher.
 * NewsStoryPreview wraps a state widget whose load() goes to pending and starts runLoad(); the
 * outcome lands in story_ and loaded_, and showStory() then swaps the visible child. A ticket
 * number ties a run to the load that started it, so a late outcome cannot replace a newer one.
 */
#include "account/news_article.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/news_requests.h"
#include "core/tasks.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "ui/fonts.h"
#include "ui/news_text.h"
#include "ui/snack_bar.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// The url is taken by value so that the coroutine owns it across the wait. An exception from the
// lookup or the launch becomes false, leaving the caller one kind of failure to handle.
QCoro::Task<bool> launch(QUrl url)
{
    try {
        co_return co_await PluginRegistry::shared().get<UrlLauncher>().launch(url);
    } catch (...) {
        co_return false;
    }
}

} // namespace

QString newsPublisher(const boost::json::object &item, const std::optional<QUrl> &link)
{
    if (const std::optional<QString> source = NewsItem(item).source()) return *source;
    if (link && !link->host().isEmpty()) return link->host();
    return QStringLiteral("Publisher");
}

// link_ is worked out from item_, not from the parameter, which has been moved from by then; this
// relies on item_ being declared before link_.
NewsArticle::NewsArticle(boost::json::object item, QWidget *parent)
    : QWidget(parent), item_(std::move(item)), link_(newsSourceUri(NewsItem(item_).url()))
{
    setObjectName(QStringLiteral("newsArticle"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const NewsItem story(item_);
    auto *title = new StyledText(story.title(), TextRole::titleLarge, this);
    title->setObjectName(QStringLiteral("newsTitle"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title);

    const QString age = newsTime(story.shownTime());
    auto *meta = new StyledText(newsPublisher(item_, link_) + QStringLiteral(" \u00B7 ") + age, this);
    meta->setObjectName(QStringLiteral("newsMeta"));
    // The size follows the text scale: at a factor of 1.5 the 12 becomes 18.
    meta->setFont(appFont(12 * textScaleFactor()));
    setTone(meta, PaletteRole::muted);
    column->addSpacing(8);
    column->addWidget(meta);

    // A summary of blanks counts as none and leaves no gap either.
    const QString summary = story.summary().trimmed();
    if (!summary.isEmpty()) {
        auto *text = new StyledText(summary, TextRole::bodyMedium, this);
        text->setObjectName(QStringLiteral("newsSummary"));
        text->setMaxLines(5);
        column->addSpacing(12);
        column->addWidget(text);
    }

    if (link_) {
        auto *open = new QPushButton(materialIcon(QStringLiteral("open_in_new"), PaletteRole::accent),
                                     QStringLiteral("Read original source"), this);
        open->setObjectName(QStringLiteral("readOriginalSource"));
        setButtonVariant(open, ButtonVariant::text);
        open->setCursor(Qt::PointingHandCursor);
        const QUrl link = *link_;
        connect(open, &QPushButton::clicked, this, [this, link] { startDetached(openSource(link)); });
        column->addSpacing(14);
        column->addWidget(open, 0, Qt::AlignLeft);
    }
}

QCoro::Task<> NewsArticle::openSource(QUrl link)
{
    const QPointer<NewsArticle> self(this);
    const bool opened = co_await launch(link);
    if (opened || !self) co_return;
    SnackBar *bar = SnackBar::of(self);
    if (!bar) co_return;
    // The text is copied into the action, so Copy link does not depend on the article still
    // existing. The encoded form writes a space as %20.
    const QString text = link.toString(QUrl::FullyEncoded);
    const auto copy = [text] { QGuiApplication::clipboard()->setText(text); };
    bar->showMessage(QStringLiteral("Couldn\u2019t open the original source."),
                     SnackBarAction{QStringLiteral("Copy link"), copy});
}

NewsStoryPreview::NewsStoryPreview(JournalApi &api, QString articleId, QWidget *parent)
    : QWidget(parent), api_(&api), articleId_(std::move(articleId))
{
    setObjectName(QStringLiteral("newsStoryPreview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    state_ = new NewsStoryPreviewState(api, articleId_, *this);
    layout->addWidget(state_);
}

NewsStoryPreviewState::NewsStoryPreviewState(JournalApi &api, QString articleId, NewsStoryPreview &preview)
    : QWidget(&preview), api_(&api), articleId_(std::move(articleId))
{
    setObjectName(QStringLiteral("newsStoryPreviewState"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // This comes last because showStory() adds to column_.
    load();
}

void NewsStoryPreviewState::load()
{
    story_ = Story::Pending;
    loaded_.reset();
    showStory();
    // Raising the ticket makes earlier runs stale: if run 1 is still waiting when load() is called
    // again, run 2 starts, and run 1 finds 1 != 2 on its return and changes nothing.
    startDetached(runLoad(++ticket_));
}

QCoro::Task<> NewsStoryPreviewState::runLoad(int ticket)
{
    const QPointer<NewsStoryPreviewState> self(this);
    if (!api_) co_return;
    std::optional<boost::json::object> story;
    try {
        story = co_await fetchNewsStory(*api_, articleId_);
    } catch (...) {
        // The failure's own text is not shown: the preview only offers to try again.
        qCDebug(logNews) << "GET /news/{id} failed";
    }
    // self is tested first, since ticket_ belongs to a widget that may be gone.
    if (!self || ticket != ticket_) co_return;
    // The story is still empty after a failure, so its presence picks the state; the test has to
    // precede the move below.
    story_ = story ? Story::Loaded : Story::Failed;
    loaded_ = std::move(story);
    showStory();
}

void NewsStoryPreviewState::showStory()
{
    // The old view may hold the "Try again" button whose click got here.
    if (shown_) {
        // Deletion waits for the event loop, so the old view is hidden at once to keep both from
        // being visible together.
        shown_->hide();
        shown_->deleteLater();
    }
    if (story_ == Story::Pending) {
        auto *progress = new QProgressBar(this);
        progress->setObjectName(QStringLiteral("storyProgress"));
        // With both ends at 0 Qt shows a busy indicator rather than a share done.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        shown_ = progress;
    } else if (story_ == Story::Loaded) {
        // Loaded is set just when a story arrived, and loaded_ is filled before this runs, so the
        // optional holds a value here.
        shown_ = new NewsArticle(*loaded_, this);
    } else {
        auto *failed = new QWidget(this);
        failed->setObjectName(QStringLiteral("storyFailed"));
        auto *column = new QVBoxLayout(failed);
        column->setContentsMargins(0, 0, 0, 0);
        auto *text =
            new StyledText(QStringLiteral("Couldn\u2019t load this story."), TextRole::bodyMedium, failed);
        text->setObjectName(QStringLiteral("storyFailedText"));
        column->addWidget(text);
        auto *retry = new QPushButton(QStringLiteral("Try again"), failed);
        retry->setObjectName(QStringLiteral("storyRetry"));
        setButtonVariant(retry, ButtonVariant::text);
        connect(retry, &QPushButton::clicked, this, &NewsStoryPreviewState::load);
        column->addWidget(retry, 0, Qt::AlignLeft);
        shown_ = failed;
    }
    column_->addWidget(shown_);
    shown_->show();
}

} // namespace ambrel
