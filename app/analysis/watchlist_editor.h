#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace ambrel {

class StyledText;

using WatchlistParse = std::function<QStringList(const QString &)>;
using WatchlistCheck = std::function<bool(const QStringList &)>;
using WatchlistSave = std::function<QCoro::Task<>(QStringList)>;

// The editor's state: the error shown under the field and whether a save runs.
class WatchlistEditorState : public QObject {
    Q_OBJECT
public:
    static inline const QString kInvalid = QStringLiteral("Enter up to 8 valid broker symbols.");
    static inline const QString kSaveFailed = QStringLiteral("Could not save your watchlist on this device.");

    WatchlistEditorState(WatchlistParse parse, WatchlistCheck check, WatchlistSave save,
                         QObject *parent = nullptr);

    const std::optional<QString> &error() const { return error_; }
    bool saving() const { return saving_; }
    // Checks and saves the text; true once saved. Only one save runs at a time.
    QCoro::Task<bool> submit(QString text);

Q_SIGNALS:
    void changed();

private:
    WatchlistParse parse_;
    WatchlistCheck check_;
    WatchlistSave save_;
    std::optional<QString> error_;
    bool saving_ = false;
};

// The "Manage watchlist" dialog: one field of broker symbols, one per line.
class WatchlistEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxCharacters = 300;

    WatchlistEditor(const QStringList &symbols, WatchlistParse parse, WatchlistCheck check,
                    WatchlistSave save, QWidget *parent = nullptr);

    WatchlistEditorState &state() const { return *state_; }
    QPlainTextEdit *field() const { return field_; }
    QPushButton *saveButton() const { return save_; }
    QPushButton *cancelButton() const { return cancel_; }
    // The hint line, or the error in its place.
    QString helperText() const;
    QString counterText() const;

private:
    QCoro::Task<> submit();
    void refreshView();
    void limitLength();

    WatchlistEditorState *state_;
    QPlainTextEdit *field_;
    StyledText *helper_;
    StyledText *counter_;
    QPushButton *cancel_;
    QPushButton *save_;
};

} // namespace ambrel
