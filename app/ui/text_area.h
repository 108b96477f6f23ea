#pragma once

#include <QPlainTextEdit>

namespace ambrel {

// The multi-line text field of every screen. Tab and Shift+Tab move the focus (Ctrl+Tab types a tab
// where the field allows it), and a paste or drop of data that holds no text is refused before it
// reaches Qt: Qt 6.4 reads the first of an empty format list (a clipboard with no owner) and crashes.
class TextArea : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextArea(QWidget *parent = nullptr);
    explicit TextArea(const QString &text, QWidget *parent = nullptr);

    // Whether Ctrl+Tab types a tab character; on by default.
    void setTabInsertable(bool insertable) { tabInsertable_ = insertable; }
    bool tabInsertable() const { return tabInsertable_; }

    // At most `length` UTF-16 units (0: no limit), never half of a character of two units. What an
    // insertion brings past the limit is cut from the end of what it inserted, so the text already
    // there (after the cursor too) stays; a longer text set at once keeps its start.
    void setMaxLength(int length);
    int maxLength() const { return maxLength_; }

    // True for data that can be pasted: at least one format, and text among them.
    static bool holdsText(const QMimeData *source);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void limitInsertion(int position, int removed, int added);

    bool tabInsertable_ = true;
    int maxLength_ = 0;
};

} // namespace ambrel
