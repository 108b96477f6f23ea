#pragma once

#include <boost/json/object.hpp>

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ambrel {

class StyledText;

// Pieces the two trade-file import screens share.
namespace import_parts {

// A form control under its label (the label names the control for assistive technology too).
QWidget *labelled(const QString &label, QWidget *control);
StyledText *muted(const QString &text);
// Replaces the views in `area` by `views` (the state's notices).
void replaceViews(QVBoxLayout *area, const QList<QWidget *> &views);
// The readable text of the reply's value under `key` ("Unavailable" when absent).
QString shown(const boost::json::object &reply, const char *key);
// The import button's rule: the service allows it and it would add something.
bool canImport(const boost::json::object &preview);
// One error notice per error record: "Row ", its row, ": " and its message.
void addRowErrors(QVBoxLayout *column, const boost::json::object &preview);
QPushButton *filledButton(const QString &label, const QString &name, const QString &icon = QString());

} // namespace import_parts
} // namespace ambrel
