#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class JournalApi;
class StyledText;

// One news story: the headline, the publisher and the story's age, the summary and, for a link the
// app accepts, "Read original source". It shows whatever item it is given and holds no other state.
class NewsArticle : public QWidget {
    Q_OBJECT
public:
    explicit NewsArticle(boost::json::object item, QWidget *parent = nullptr);

    const boost::json::object &item() const { return item_; }
    // The accepted link of the story, none when it has no acceptable one.
    const std::optional<QUrl> &link() const { return link_; }

    // Opens the link in the browser; when that fails and the article is still shown, the snack bar
    // offers to copy the link.
    QCoro::Task<> openSource(QUrl link);

private:
    boost::json::object item_;
    std::optional<QUrl> link_;
};

// The publisher shown on a story's meta line: "source" whenever the story holds one (an empty text
// too), else the accepted link's host, else "Publisher".
QString newsPublisher(const boost::json::object &item, const std::optional<QUrl> &link);

// Loads one story by id, without the user's token, and shows it; "Try again" after a failure.
class NewsStoryPreviewState;
class NewsStoryPreview : public QWidget {
    Q_OBJECT
public:
    NewsStoryPreview(JournalApi &api, QString articleId, QWidget *parent = nullptr);

    const QString &articleId() const { return articleId_; }
    NewsStoryPreviewState *state() const { return state_; }

private:
    QPointer<JournalApi> api_;
    QString articleId_;
    NewsStoryPreviewState *state_;
};

// The preview's load: pending, done (the story) or failed; only the latest load is shown. A widget,
// since it shows the load's outcome in place.
class NewsStoryPreviewState : public QWidget {
    Q_OBJECT
public:
    enum class Story { Pending, Loaded, Failed };

    NewsStoryPreviewState(JournalApi &api, QString articleId, NewsStoryPreview &preview);

    Story story() const { return story_; }
    // Starts a new load; the outcome of any earlier one is dropped.
    void load();

private:
    QCoro::Task<> runLoad(int ticket);
    void showStory();

    QPointer<JournalApi> api_;
    QString articleId_;
    Story story_ = Story::Pending;
    int ticket_ = 0;
    std::optional<boost::json::object> loaded_;
    QVBoxLayout *column_;
    QWidget *shown_ = nullptr;
};

} // namespace ambrel
