#pragma once

#include "journal/trade_checklist.h"
#include "journal/trade_device_note.h"
#include "journal/trade_review_form.h"
#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DeviceNotes;
class JournalController;
class StyledText;
class TradeFills;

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
    QCoro::Task<> loadDeviceReview();

    QString fingerprint() const;
    bool dirty() const;
    bool saving() const { return saving_; }
    const std::optional<QString> &message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    // The review's cards, each with its own state: the form, the checklist and the device note.
    TradeReviewForm &reviewForm() const { return *form_; }
    TradeChecklist &checklist() const { return *checklist_; }
    TradeDeviceNote &deviceNote() const { return *deviceNote_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The page
    void buildPage();
    QWidget *buildHeader();
    QWidget *buildReviewCard();
    void resetForm(const boost::json::object &trade);
    void refreshView();
    void refreshTrade();
    void refreshCard();
    void arrange();
    void changed();
    void checkSession();
    void closePage();
    std::optional<boost::json::object> snapshot() const;

    // Saving
    void finishSave(const std::optional<QString> &error);
    // The form's last saved values: the review note's texts, else the service's, and the service's tags.
    void restoreSaved();

    TradeDetail config_;
    TradeDetailTiming timing_;
    JournalController &controller_;

    QString saved_;
    bool saving_ = false;
    bool messageIsError_ = false;
    std::optional<QString> message_;
    // What the trade's sections were last built from: the journal answer and the trade's id.
    std::optional<std::pair<const void *, QString>> tradeShown_;
    mutable std::optional<std::pair<const void *, QString>> currentKey_;
    mutable std::optional<boost::json::object> currentCopy_;

    // Widgets, made once.
    QWidget *column_ = nullptr;
    QBoxLayout *headerRow_ = nullptr;
    QWidget *headerLeft_ = nullptr;
    QWidget *headerRight_ = nullptr;
    QPushButton *previous_ = nullptr;
    QPushButton *next_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QVBoxLayout *identity_ = nullptr;
    TradeFills *fills_ = nullptr;
    QBoxLayout *sideBySide_ = nullptr;
    std::optional<bool> wide_;
    QPointer<QWidget> evidence_;
    QString evidenceKey_;
    TradeReviewForm *form_ = nullptr;
    TradeChecklist *checklist_ = nullptr;
    TradeDeviceNote *deviceNote_ = nullptr;
    StyledText *status_ = nullptr;
    QVBoxLayout *messageSlot_ = nullptr;
    QString messageShown_;
};

// The review as a page of its own over the window of `context` (outside the
// workspace, or the owner's read-only view); completes when the page closes.
QCoro::Task<> openTradeDetailPage(QWidget *context, JournalController &controller, boost::json::object trade,
                                  bool readOnly = false);

} // namespace ambrel
