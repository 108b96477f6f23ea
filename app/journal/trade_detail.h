#pragma once

#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class DeviceNotes;
class JournalController;
class StyledText;

// How a trade review is shown: what its creator hands it (the workspace shell,
// the full page outside the shell, or the owner's read-only view).
struct TradeDetail {
    JournalController *controller = nullptr;
    boost::json::object trade;
    bool readOnly = false;
    bool embedded = false;
    bool hasPrevious = false;
    bool hasNext = false;
    std::function<void()> onBack;
    std::function<void(int step)> onStep;
    // The shell's Paper/Live switch, shown in the header; the review takes it as a child.
    QWidget *modeSwitch = nullptr;
};

struct TradeDetailTiming {
    // How long a dictation waits for the field to keep its focus.
    std::chrono::milliseconds dictationFocus{150};
};

// The trade review: the trade's figures, fills and evidence, and the review
// form, whose writing is kept as a note on this computer. A widget, since it
// owns the form's fields; one instance serves every trade the shell steps to.
class TradeDetailState : public QWidget, public LeaveGuarded {
    Q_OBJECT
public:
    static constexpr int kMaxTags = 10;
    static constexpr int kMaxTagUnits = 40;
    static constexpr int kMaxCommentLength = 5000;

    explicit TradeDetailState(TradeDetail config, TradeDetailTiming timing = TradeDetailTiming(),
                              QWidget *parent = nullptr);
    ~TradeDetailState() override;

    // A new configuration: a trade with another "id" resets the form for it.
    void update(TradeDetail config);
    const TradeDetail &config() const { return config_; }

    // The given trade, or its refreshed copy when the loaded journal holds one with its "id".
    boost::json::object current() const;

    QCoro::Task<bool> mayLeave() override;
    QCoro::Task<> back();
    QCoro::Task<> save();
    QCoro::Task<> assignPlaybook(std::optional<QString> key);
    QCoro::Task<> addTag();
    QCoro::Task<> dictate(QPlainTextEdit *field);
    QCoro::Task<> loadDeviceReview();

    QString fingerprint() const;
    bool dirty() const;
    bool saving() const { return saving_; }
    const std::optional<QString> &message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    const boost::json::object &answers() const { return answers_; }
    const QString &tagsText() const { return tags_; }
    void setTagsText(const QString &text);
    QStringList tagList() const { return tagList(tags_); }
    void deleteTag(const QString &tag);
    // Moves the item's answer on: unanswered → false → true → null.
    void cycleAnswer(const QString &itemId);
    DeviceNotes *deviceNotes() const { return deviceNotes_.get(); }
    int loadGeneration() const { return loadGeneration_; }
    QPlainTextEdit *reasonField() const { return reason_; }
    QPlainTextEdit *lessonsField() const { return lessons_; }

    // The tag rules: split at every ",", trimmed, empty parts dropped.
    static QStringList tagList(const QString &text);
    // The text with `tag` added, or none when it is refused (blank, an eleventh, a case-insensitive repeat).
    static std::optional<QString> withTag(const QString &text, const QString &tag);
    // The text without every tag equal to `tag`.
    static QString withoutTag(const QString &text, const QString &tag);
    // The answer after a click: missing or null → false → true → null.
    static boost::json::value nextAnswer(const boost::json::value *answer);
    // The review note among the records: the first of kind "review" whose "trade" is the key.
    static std::optional<boost::json::object> reviewNoteOf(const DeviceNotes &notes, const QString &tradeKey);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The page
    void buildPage();
    QWidget *buildHeader();
    QWidget *buildReviewCard();
    QWidget *comment(QPlainTextEdit *&field, StyledText *&label, QToolButton *&mic);
    void resetForm(const boost::json::object &trade);
    void refreshView();
    void refreshTrade();
    void refreshCard();
    void refreshChips();
    void refreshChecklist();
    void refreshPlaybookMenu();
    void arrange();
    void changed();
    void checkSession();
    void closePage();
    void growField(QPlainTextEdit *field);
    std::optional<boost::json::object> snapshot() const;

    // Saving
    QCoro::Task<std::optional<QString>> writeNote();
    void finishSave(const std::optional<QString> &error);
    // The form's last saved values: the review note's texts, else the service's, and the service's tags.
    void restoreSaved();

    TradeDetail config_;
    TradeDetailTiming timing_;
    JournalController &controller_;

    QString saved_;
    bool saving_ = false;
    bool messageIsError_ = false;
    bool dictating_ = false;
    std::optional<QString> message_;
    boost::json::object answers_;
    QString tags_;
    std::unique_ptr<DeviceNotes> deviceNotes_;
    int loadGeneration_ = 0;
    // What the trade's sections were last built from: the journal answer and the trade's id.
    std::optional<std::pair<const void *, QString>> tradeShown_;
    mutable std::optional<std::pair<const void *, QString>> currentKey_;
    mutable std::optional<boost::json::object> currentCopy_;
    QString chipsShown_;
    QString checklistShown_;
    QString menuShown_;

    // Widgets, made once.
    QWidget *column_ = nullptr;
    QBoxLayout *headerRow_ = nullptr;
    QWidget *headerLeft_ = nullptr;
    QWidget *headerRight_ = nullptr;
    QPushButton *previous_ = nullptr;
    QPushButton *next_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QVBoxLayout *identity_ = nullptr;
    QGridLayout *metrics_ = nullptr;
    std::vector<QWidget *> metricCards_;
    int metricColumns_ = 0;
    QVBoxLayout *prices_ = nullptr;
    QVBoxLayout *execution_ = nullptr;
    QBoxLayout *sideBySide_ = nullptr;
    std::optional<bool> wide_;
    QPointer<QWidget> evidence_;
    QString evidenceKey_;
    QPlainTextEdit *reason_ = nullptr;
    QPlainTextEdit *lessons_ = nullptr;
    StyledText *reasonLabel_ = nullptr;
    StyledText *lessonsLabel_ = nullptr;
    QToolButton *reasonMic_ = nullptr;
    QToolButton *lessonsMic_ = nullptr;
    QWidget *chips_ = nullptr;
    QHBoxLayout *processHeading_ = nullptr;
    QPushButton *playbookMenu_ = nullptr;
    StyledText *version_ = nullptr;
    StyledText *emptyChecklist_ = nullptr;
    QVBoxLayout *checklist_ = nullptr;
    StyledText *confirmed_ = nullptr;
    StyledText *status_ = nullptr;
    QVBoxLayout *messageSlot_ = nullptr;
    QString messageShown_;
};

// The review as a page of its own over the window of `context` (outside the
// workspace, or the owner's read-only view); completes when the page closes.
QCoro::Task<> openTradeDetailPage(QWidget *context, JournalController &controller, boost::json::object trade,
                                  bool readOnly = false);

} // namespace ambrel
