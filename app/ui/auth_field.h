#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace ambrel {

// Limits `edit` to `units` UTF-16 units (as the service counts lengths) without ever keeping half
// of a surrogate pair: a character that does not fit whole is left out. Every length-limited line
// field uses it instead of QLineEdit::setMaxLength, which cuts inside a pair.
void limitLength(QLineEdit &edit, int units);
// At most `units` UTF-16 units of `text`, never ending inside a surrogate pair.
QString leftWhole(const QString &text, qsizetype units);

class StyledText;

// A labelled text field of the sign-in, account and connection forms: the label above, an
// optional leading icon, and under the field the validation text of the last
// refused submit (and a character counter when the length is limited).
class AuthField : public QWidget {
    Q_OBJECT
public:
    AuthField(const QString &label, const QString &objectName, QWidget *parent = nullptr);

    QLineEdit *edit() const { return edit_; }
    QString text() const;
    QString label() const;
    void setLabel(const QString &label);

    void setLeadingIcon(const QString &materialName);
    // Dots instead of the text, with no suggestions or corrections.
    void setConcealed(bool concealed);
    // The field refuses more than `length` UTF-16 units and counts them under itself.
    void setMaxLength(int length);
    // None hides the validation text.
    void setValidationText(const std::optional<QString> &text);
    std::optional<QString> validationText() const;

private:
    void updateCounter();

    QLabel *label_;
    QLineEdit *edit_;
    QWidget *footer_;
    StyledText *validation_;
    QLabel *counter_;
};

} // namespace ambrel
