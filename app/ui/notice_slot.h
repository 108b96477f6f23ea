#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace ambrel {

class Notice;

// A place in a column for one Notice, rebuilt only when its text changes and
// hidden while there is none.
class NoticeSlot : public QWidget {
    Q_OBJECT
public:
    // The notice shown here carries `name` as its object name.
    NoticeSlot(const QString &name, bool error, QWidget *parent = nullptr);

    void showText(const std::optional<QString> &text);
    const std::optional<QString> &text() const { return text_; }

private:
    QString name_;
    bool error_;
    std::optional<QString> text_;
    Notice *notice_ = nullptr;
};

} // namespace ambrel
