#pragma once

#include "ui/theme.h"

#include <QLabel>

namespace ambrel {

// Word-wrapped lines of `text` within `width`, at most `maxLines` (0 = no
// limit); when cut, the last line ends with an ellipsis.
QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines);

// A plain-text label with the theme's line heights and an optional line limit.
// It stays a QLabel, so its text() is what the user reads.
class StyledText : public QLabel {
    Q_OBJECT
public:
    explicit StyledText(const QString &text = QString(), QWidget *parent = nullptr);
    StyledText(const QString &text, TextRole role, QWidget *parent = nullptr);

    // The role's font, colour and line height.
    void setTextRole(TextRole role);
    // A multiple of the font size; 0 keeps the font's own spacing.
    void setLineHeight(qreal factor);
    void setMaxLines(int lines);

    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal lineSpacing() const;

    qreal lineHeight_ = 0;
    int maxLines_ = 0;
};

} // namespace ambrel
