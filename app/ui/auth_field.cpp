/*
 * Builds the labelled form field and keeps length-limited text free of broken surrogate pairs. The
 * line edit cuts at its maximum, then the validator that limitLength() installs removes a half
 * pair left by the cut. Validation text and counter share a footer that stays hidden, taking no
 * room, until one of them is shown. The labels' own hidden flags are the only record of that
 * state, and the other methods read it from there.
 */
#include "ui/auth_field.h"

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QValidator>

namespace ambrel {
namespace {

// The line field's own limit cuts an insertion at the last unit that fits, which may be the first
// half of a pair; this drops any half left alone, and the cursor keeps its place.
class WholeCharacters : public QValidator {
public:
    using QValidator::QValidator;

    // Repairs the text instead of refusing it, hence the constant Acceptable. With a limit of 3,
    // "ab" plus a two-unit character is cut to "ab" and a high half; that half is dropped and the
    // cursor moves from 3 to 2.
    State validate(QString &input, int &position) const override
    {
        QString kept;
        kept.reserve(input.size());
        int before = 0;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar unit = input.at(i);
            if (unit.isHighSurrogate() && i + 1 < input.size() && input.at(i + 1).isLowSurrogate()) {
                kept.append(unit);
                kept.append(input.at(++i));
            } else if (unit.isSurrogate()) {
                // Only units dropped to the left of the cursor shift it.
                if (i < position) ++before;
            } else {
                kept.append(unit);
            }
        }
        if (kept.size() != input.size()) {
            input = kept;
            position -= before;
        }
        return Acceptable;
    }
};

} // namespace

void limitLength(QLineEdit &edit, int units)
{
    edit.setMaxLength(units);
    // A repeated call changes the limit alone and does not stack a second validator.
    if (!edit.validator()) edit.setValidator(new WholeCharacters(&edit));
}

QString leftWhole(const QString &text, qsizetype units)
{
    if (units <= 0) return QString();
    // Also guarantees that the unit at index `units`, read next, exists.
    if (text.size() <= units) return text;
    // For "ab" plus a two-unit character, 3 units would end between the halves, so 2 are returned;
    // 4 units return the whole text.
    const bool splits = text.at(units - 1).isHighSurrogate() && text.at(units).isLowSurrogate();
    return text.left(splits ? units - 1 : units);
}

AuthField::AuthField(const QString &label, const QString &objectName, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    label_ = new QLabel(label, this);
    setTextStyle(label_, TextRole::bodySmall);
    layout->addWidget(label_);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(objectName);
    edit_->setAccessibleName(label);
    label_->setBuddy(edit_);
    layout->addWidget(edit_);

    footer_ = new QWidget(this);
    auto *footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(12, 0, 12, 0);
    validation_ = new StyledText(QString(), TextRole::bodySmall, footer_);
    validation_->setObjectName(objectName + QStringLiteral("Error"));
    setTone(validation_, PaletteRole::negative);
    validation_->hide();
    footer->addWidget(validation_, 1);
    counter_ = new QLabel(footer_);
    counter_->setObjectName(objectName + QStringLiteral("Counter"));
    setTextStyle(counter_, TextRole::bodySmall);
    counter_->hide();
    footer->addWidget(counter_, 0, Qt::AlignRight | Qt::AlignTop);
    footer_->hide();
    layout->addWidget(footer_);
    connect(edit_, &QLineEdit::textChanged, this, &AuthField::updateCounter);
}

QString AuthField::text() const
{
    return edit_->text();
}

QString AuthField::label() const
{
    return label_->text();
}

void AuthField::setLabel(const QString &label)
{
    label_->setText(label);
}

void AuthField::setLeadingIcon(const QString &materialName)
{
    edit_->addAction(materialIcon(materialName, PaletteRole::muted), QLineEdit::LeadingPosition);
}

void AuthField::setConcealed(bool concealed)
{
    edit_->setEchoMode(concealed ? QLineEdit::Password : QLineEdit::Normal);
    // No suggestions, corrections or capitalisation of what is typed, dots or not.
    edit_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               (concealed ? Qt::ImhHiddenText : Qt::ImhNone));
}

void AuthField::setMaxLength(int length)
{
    limitLength(*edit_, length);
    // Shown before updateCounter(), which does nothing while the counter is hidden.
    counter_->show();
    footer_->show();
    updateCounter();
}

void AuthField::setValidationText(const std::optional<QString> &text)
{
    validation_->setText(text.value_or(QString()));
    validation_->setVisible(text.has_value());
    // An empty string still counts as validation text and keeps the footer open; with none, the
    // footer stays only for the counter.
    footer_->setVisible(text.has_value() || !counter_->isHidden());
}

std::optional<QString> AuthField::validationText() const
{
    // isHidden() tells whether the text itself was hidden; isVisible() would also be false
    // whenever the form is not on screen.
    if (validation_->isHidden()) return std::nullopt;
    return validation_->text();
}

void AuthField::updateCounter()
{
    if (counter_->isHidden()) return;
    // Counts UTF-16 units, the same measure as the limit, so one emoji outside the basic plane
    // adds 2.
    counter_->setText(QStringLiteral("%1/%2").arg(edit_->text().size()).arg(edit_->maxLength()));
}

} // namespace ambrel
