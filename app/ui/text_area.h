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

    // True for data that can be pasted: at least one format, and text among them.
    static bool holdsText(const QMimeData *source);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool tabInsertable_ = true;
};

} // namespace ambrel
