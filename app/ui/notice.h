#pragma once

#include <QWidget>

namespace ambrel {

class StyledText;

// A full-width message box: an error in the negative colour on its 10 % tint,
// a plain message in ink on the fill colour.
class Notice : public QWidget {
    Q_OBJECT
public:
    explicit Notice(const QString &text, bool error = false, QWidget *parent = nullptr);

    QString text() const;
    bool isError() const { return error_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateTone();

    StyledText *label_;
    bool error_;
};

} // namespace ambrel
