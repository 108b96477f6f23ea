#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QPushButton;

namespace ambrel {

class NoteTextField;
class StyledText;

// The trade's one written note: the first saved note of kind "text" in a list
// that is newest first, or none.
std::optional<boost::json::object> writtenNote(const QList<NoteRecord> &notes);

// What a parent builds to edit a trade's written note in place.
struct LocalInlineNote {
    QPointer<DeviceNotes> notes{};
    // Its own copy: a save in flight outlives the journal answer the trade came from.
    boost::json::object trade{};
    // None: the permanent editor (inspector). Given: a temporary panel that closes through it.
    std::function<void()> onClose{};
    // The note to edit; callers pass writtenNote of the trade.
    std::optional<boost::json::object> existing{};
    // Tighter layout with one minimum line.
    bool compact = false;
    // An edit the parent kept while the editor was not shown; shown instead of the note's text.
    std::optional<QString> initialText{};
    // Told the field's text whenever it differs from the saved text, and none when it does not.
    // It may be called after the editor is gone (a save that finishes late), so it must guard
    // whatever it reaches.
    std::function<void(std::optional<QString>)> onDraftChanged{};
};

// The in-place editor of a trade's written note and its state (a widget). The
// parent keeps it per trade and hands it its configuration again on every
// rebuild (`update`); an edit in progress, the focus and the cursor survive.
class LocalInlineNoteState : public QWidget {
    Q_OBJECT
public:
    explicit LocalInlineNoteState(LocalInlineNote config, QWidget *parent = nullptr);

    // The note the editor works on: the existing note; else the trade's newest
    // unsaved text note (a draft left by the composer); else a new one (not written).
    static boost::json::object chooseNote(const DeviceNotes *notes, const boost::json::object &trade,
                                          const std::optional<boost::json::object> &existing);

    // The parent's rebuild. A new existing note is adopted as the saved text;
    // the field takes it only when it held no edit of its own.
    void update(LocalInlineNote config);

    // Saves the field's text as the written note.
    QCoro::Task<> save();
    QCoro::Task<> dictate();

    const boost::json::object &note() const { return note_; }
    const QString &savedText() const { return savedText_; }
    bool saving() const { return saving_; }
    bool dictating() const { return dictating_; }
    const std::optional<QString> &error() const { return error_; }
    const std::optional<QString> &hint() const { return hint_; }
    bool temporary() const { return static_cast<bool>(config_.onClose); }
    bool saveEnabled() const;
    bool resetEnabled() const;

    NoteTextField *textField() const { return field_; }
    QPushButton *saveButton() const { return save_; }
    // "Cancel" in the temporary panel, "Reset" in the permanent editor.
    QPushButton *secondButton() const { return second_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void refreshView();
    void onTextChanged();
    void reset();
    void placeButtons();
    QString fieldText() const;
    // The record a save writes: a fresh note when the stored record under this
    // note's id has meanwhile become another kind (so it is never replaced).
    boost::json::object recordToSave() const;

    LocalInlineNote config_;
    boost::json::object note_;
    QString savedText_;
    bool saving_ = false;
    bool dictating_ = false;
    bool focusedOnce_ = false;
    std::optional<QString> error_;
    std::optional<QString> hint_;

    QBoxLayout *row_ = nullptr;
    NoteTextField *field_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *second_ = nullptr;
    StyledText *hintText_ = nullptr;
    StyledText *errorText_ = nullptr;
};

} // namespace ambrel
