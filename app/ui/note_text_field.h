#pragma once

#include "ui/text_area.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace ambrel {

class StyledText;

// The multi-line text field of the note editors: an optional label above, the
// hint while empty, a length limit in UTF-16 units with an optional counter,
// and a trailing microphone button ("Dictate note"). It grows with its text
// between the minimum and maximum number of lines, then scrolls.
class NoteTextField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 10000;

    NoteTextField(int minLines, int maxLines, bool showCounter, QWidget *parent = nullptr);

    TextArea *edit() const { return edit_; }
    QToolButton *dictateButton() const { return dictate_; }

    QString text() const;
    // Replaces the whole text, the cursor at its end; a user's edit is never replaced through here by a
    // rebuild.
    void setText(const QString &text);
    void setLabel(const QString &label);
    QString label() const;
    void setReadOnly(bool readOnly);
    void setDictateEnabled(bool enabled);
    // A lower limit than kMaxLength; text beyond it is cut.
    void setMaxLength(int length);
    QString counterText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void textChanged();
    void dictateRequested();

private:
    void updateHeight();
    void updateCounter();

    StyledText *label_;
    TextArea *edit_;
    QToolButton *dictate_;
    QLabel *counter_;
    int minLines_;
    int maxLines_;
    int maxLength_ = kMaxLength;
};

} // namespace ambrel
