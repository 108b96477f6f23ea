#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>

class QDialog;
class QWidget;

namespace ambrel {

// The app's confirmations and record viewer: window-modal dialogs over the
// window of `context`, whose answers are awaited. Escape or closing the
// dialog counts as no.

// Opens `dialog` window-modal and completes with its result once it finishes;
// QDialog::Rejected when it is destroyed before that (its window closed).
QCoro::Task<int> runDialog(QDialog *dialog);

// True at once when not dirty; else "Keep editing" (false) or "Discard changes" (true).
QCoro::Task<bool> confirmDiscard(QWidget *context, bool dirty);
// An editor's own keep-or-discard question: "Keep editing" (false) or "Discard changes" (true).
QCoro::Task<bool> confirmLeave(QWidget *context, QString title, QString body);
// "Cancel" (false) or the emphasised confirm button (true).
QCoro::Task<bool> confirmAction(QWidget *context, QString title, QString body, QString confirmLabel);
// "Record details": every field of the record in its own order, 650 wide, scrolling.
QCoro::Task<> showRecord(QWidget *context, boost::json::object record);

} // namespace ambrel
