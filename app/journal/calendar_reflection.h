#pragma once

#include <QWidget>

#include <optional>
#include <tuple>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class StyledText;

// The selected day's session reflection: its notes and tags, whether they are saved, the save
// button and the page's notices under it. A widget, since it owns the fields the user types in.
class CalendarReflection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxNotes = 5000;

    explicit CalendarReflection(QWidget *parent = nullptr);

    QPlainTextEdit *notesInput() const { return notes_; }
    QLineEdit *tagsInput() const { return tags_; }
    QPushButton *saveButton() const { return saveButton_; }

    // The notes and tags as one text, to tell whether they differ from what was saved.
    QString fingerprint() const;
    // Empties both fields, or shows the given texts, without counting as an edit.
    void clear();
    void setTexts(const QString &notes, const QString &tags);
    // `idle`: nothing loads or saves and the storage is there; `canSave`: a day of the loaded scope is
    // selected.
    void refresh(bool idle, bool dirty, bool saving, bool canSave, bool storageReady,
                 const std::optional<QString> &notice, const std::optional<QString> &error);

signals:
    // The notes or tags changed through the user.
    void edited();
    void saveRequested();

private:
    void rebuildMessages(bool storageReady, const std::optional<QString> &notice,
                         const std::optional<QString> &error);

    QPlainTextEdit *notes_ = nullptr;
    StyledText *counter_ = nullptr;
    QLineEdit *tags_ = nullptr;
    StyledText *status_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QVBoxLayout *messages_ = nullptr;

    // What the messages were last built from, so a rebuild that changes none of it leaves them alone.
    std::optional<std::tuple<bool, std::optional<QString>, std::optional<QString>>> messagesBuiltFrom_;
};

} // namespace ambrel
