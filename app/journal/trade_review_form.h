#pragma once

#include <QCoroTask>

#include <boost/json/object.hpp>

#include <QWidget>

#include <chrono>
#include <optional>

class QPlainTextEdit;
class QToolButton;

namespace ambrel {

class StyledText;

// The review's own writing: why the trade was entered, what to carry forward, and the strategy
// tags. A widget, since it owns the fields the user types in.
class TradeReviewForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTags = 10;
    static constexpr int kMaxTagUnits = 40;
    static constexpr int kMaxCommentLength = 5000;

    TradeReviewForm(bool readOnly, std::chrono::milliseconds dictationFocus, QWidget *parent = nullptr);

    QPlainTextEdit *reasonField() const { return reason_; }
    QPlainTextEdit *lessonsField() const { return lessons_; }
    const QString &tagsText() const { return tags_; }
    void setTagsText(const QString &text);
    void deleteTag(const QString &tag);
    bool dictating() const { return dictating_; }

    // The texts and tags as given, without counting as an edit; the fields keep their height.
    void setTexts(const QString &reason, const QString &lessons);
    void setTags(const QString &text) { tags_ = text; }
    // The texts and tags put back as edits.
    void restore(const QString &reason, const QString &lessons, const QString &tags);
    void growFields();
    // The prompts of the playbook `document` (or the defaults), and what may be edited now.
    void refresh(const boost::json::object &document, bool busy, bool readOnly);

    QCoro::Task<> addTag();
    QCoro::Task<> dictate(QPlainTextEdit *field);

    // The tag rules: split at every ",", trimmed, empty parts dropped.
    static QStringList tagList(const QString &text);
    // The text with `tag` added, or none when it is refused (blank, an eleventh, a case-insensitive repeat).
    static std::optional<QString> withTag(const QString &text, const QString &tag);
    // The text without every tag equal to `tag`.
    static QString withoutTag(const QString &text, const QString &tag);

signals:
    // A text, its cursor or the tags changed through the user.
    void edited();
    // A dictation began or ended.
    void dictationChanged();
    // A dictation ended with a message for the user.
    void dictated(const QString &outcome);

private:
    QWidget *comment(QPlainTextEdit *&field, StyledText *&label, QToolButton *&mic);
    void fieldEdited(QPlainTextEdit *field);
    void growField(QPlainTextEdit *field);
    void refreshChips();

    std::chrono::milliseconds dictationFocus_;
    bool readOnly_ = false;
    bool busy_ = false;
    bool dictating_ = false;
    QString tags_;
    QString chipsShown_;

    QPlainTextEdit *reason_ = nullptr;
    QPlainTextEdit *lessons_ = nullptr;
    StyledText *reasonLabel_ = nullptr;
    StyledText *lessonsLabel_ = nullptr;
    QToolButton *reasonMic_ = nullptr;
    QToolButton *lessonsMic_ = nullptr;
    QWidget *chips_ = nullptr;
};

} // namespace ambrel
