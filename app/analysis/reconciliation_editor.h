#pragma once

#include "core/json.h"
#include "ui/features.h"
#include "ui/text_area.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class PdfSelect;

// Documents one value of one reconciliation item, or withdraws the entry saved for it: two local
// checks, a preview of the effect from the service, and a save that quotes the preview's token. Any
// edit drops the preview, so every save quotes a preview of exactly the values sent.
class ReconciliationEditorState : public FeatureState {
    Q_OBJECT
public:
    static inline const QString kSet = QStringLiteral("set");
    static inline const QString kWithdraw = QStringLiteral("withdraw");
    static constexpr int kMaxEvidence = 2000;

    ReconciliationEditorState(JournalController &controller, boost::json::object item,
                              QWidget *parent = nullptr);

    QLineEdit *amountInput() const { return amountInput_; }
    QLineEdit *currencyInput() const { return currencyInput_; }
    QPlainTextEdit *evidence() const { return evidence_; }
    const QString &action() const { return action_; }
    bool acknowledged() const { return acknowledged_; }
    bool entrySaved() const { return entrySaved_; }
    const JsonDocument &preview() const { return preview_; }
    // Whether the item and the preview have shapes the editor can show.
    bool shown() const;

    void setAction(const QString &action);
    void setAcknowledged(bool acknowledged);
    // A preview (save false) or a save of the values as they are.
    QCoro::Task<> submit(bool save);
    // The request body, keys in the order the service reads them.
    boost::json::object payload() const;
    // Drops the preview and the messages; every edit runs it.
    void invalidate();

protected:
    void refreshView() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void showPreview();
    void showItem(const boost::json::object &item);

    JournalController &controller_;
    boost::json::object item_;
    QLineEdit *amountInput_ = nullptr;
    QLineEdit *currencyInput_ = nullptr;
    TextArea *evidence_ = nullptr;
    QString action_;
    bool acknowledged_ = false;
    bool entrySaved_ = false;
    JsonDocument preview_;

    QWidget *content_ = nullptr;
    QWidget *loadError_ = nullptr;
    QWidget *details_ = nullptr;
    QWidget *form_ = nullptr;
    PdfSelect *actionSelect_ = nullptr;
    QWidget *setFields_ = nullptr;
    QCheckBox *acknowledgedBox_ = nullptr;
    QLabel *acknowledgedLabel_ = nullptr;
    QPushButton *previewButton_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *previewSlot_ = nullptr;
    QPushButton *saveButton_ = nullptr;
};

class ReconciliationEditor : public QWidget {
    Q_OBJECT
public:
    ReconciliationEditor(JournalController &controller, boost::json::object item, QWidget *parent = nullptr);

    ReconciliationEditorState &state() const { return *state_; }

private:
    ReconciliationEditorState *state_;
};

} // namespace ambrel
