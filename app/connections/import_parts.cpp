#include "connections/import_parts.h"

#include "core/formatting.h"
#include "ui/fonts.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel::import_parts {

QWidget *labelled(const QString &label, QWidget *control)
{
    auto *field = new QWidget;
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new StyledText(label, TextRole::bodySmall, field);
    caption->setBuddy(control);
    caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(caption);
    column->addWidget(control);
    if (control->accessibleName().isEmpty()) control->setAccessibleName(label);
    return field;
}

StyledText *muted(const QString &text)
{
    auto *label = new StyledText(text, TextRole::bodyMedium);
    label->setWordWrap(true);
    setTone(label, PaletteRole::muted);
    return label;
}

void replaceViews(QVBoxLayout *area, const QList<QWidget *> &views)
{
    while (QLayoutItem *item = area->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (QWidget *view : views)
        area->addWidget(view);
}

QString shown(const boost::json::object &reply, const char *key)
{
    const boost::json::value *value = reply.if_contains(key);
    return valueText(value ? *value : boost::json::value());
}

bool canImport(const boost::json::object &preview)
{
    const boost::json::value *allowed = preview.if_contains("can_import");
    if (!allowed || !allowed->is_bool() || !allowed->as_bool()) return false;
    const boost::json::value *count = preview.if_contains("new_count");
    if (!count || count->is_null()) return false; // absent counts as 0
    const std::optional<double> number = readNumber(*count);
    return !number || *number != 0;
}

void addRowErrors(QVBoxLayout *column, const boost::json::object &preview)
{
    const boost::json::value *errors = preview.if_contains("errors");
    if (!errors) return;
    for (const boost::json::object &error : records(*errors)) {
        column->addWidget(new Notice(QStringLiteral("Row ") + shown(error, "row") + QStringLiteral(": ") +
                                         shown(error, "message"),
                                     true));
    }
}

QPushButton *filledButton(const QString &label, const QString &name, const QString &icon)
{
    auto *button = icon.isEmpty() ? new QPushButton(label) : new QPushButton(materialIcon(icon), label);
    button->setObjectName(name);
    button->setAutoDefault(false);
    setButtonVariant(button, ButtonVariant::filled);
    return button;
}

} // namespace ambrel::import_parts
