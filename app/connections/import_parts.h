#pragma once

#include "core/tasks.h"
#include "platform/file_dialogs.h"
#include "ui/data_grid.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

namespace ambrel {

class JournalController;
class StyledText;

// Pieces the two trade-file import screens share.
namespace import_parts {

// A form control under its label (the label names the control for assistive technology too).
QWidget *labelled(const QString &label, QWidget *control);
StyledText *muted(const QString &text);
// Replaces the views in `area` by `views` (the state's notices).
void replaceViews(QVBoxLayout *area, const QList<QWidget *> &views);
// One error notice per error record: "Row ", its row, ": " and its message.
void addRowErrors(QVBoxLayout *column, const boost::json::object &preview);
QPushButton *filledButton(const QString &label, const QString &name, const QString &icon = QString());

// The outlined button that opens the file dialog.
QPushButton *chooseButton(const QString &label, const QString &name, QWidget *parent);
// The muted line under the choose button that names the chosen file.
StyledText *fileNameLabel();
// Shows the chosen file's name; hidden while there is none.
void showFileName(QLabel *label, const QString &name);
// A layout added to `column` for the form's notices.
QVBoxLayout *addNoticeArea(QVBoxLayout *column);
// A layout added to `column` for the preview.
QVBoxLayout *addPreviewArea(QVBoxLayout *column);

// Asks the file dialog for one file of `type`; none when the user cancelled.
QCoro::Task<std::optional<QString>> pickFile(QString title, FileTypeGroup type);
// The picked file's bytes: refused with `tooLarge` when it is over the trade file limit by its size;
// at most one byte past the limit is read, so the caller can still refuse a file that grew since.
QByteArray readPicked(const QString &path, const QString &tooLarge);

// The top of a preview view: a divider, then the column its parts go in.
QVBoxLayout *previewColumn(QWidget *view);
// The grid of the preview's rows.
DataGrid *previewRows(const boost::json::object &preview, const GridColumns &columns);

// The preview under a form: the service's last reply, the view showing it and its import button.
struct PreviewSlot {
    std::optional<boost::json::object> reply;
    QVBoxLayout *area = nullptr;
    QPointer<QWidget> view;
    QPointer<QPushButton> importButton;
    int shown = 0; // which reply the view shows
    int count = 0;

    void set(boost::json::object answer);
    // Drops the view without a reply, builds it again when the reply changed, and enables the import
    // button while idle and the reply allows it.
    void refresh(bool idle, const std::function<QWidget *(const boost::json::object &)> &build);
};

// Button slots keep only a guarded pointer to the state: it may be gone when the click arrives.
template <class State> QCoro::Task<> chooseOf(QPointer<State> state)
{
    if (state) co_await state->choose();
}

template <class State> QCoro::Task<> submitOf(QPointer<State> state, bool commit)
{
    if (state) co_await state->submit(commit);
}

// The import button at the foot of a preview, added to `column`: a click commits the state's preview.
template <class State> QPushButton *addImportButton(QVBoxLayout *column, const QString &label, State *state)
{
    QPushButton *button = filledButton(label, QStringLiteral("commitImport"));
    const QPointer<State> self(state);
    QObject::connect(button, &QPushButton::clicked, state, [self] { startDetached(submitOf(self, true)); });
    column->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

} // namespace import_parts
} // namespace ambrel
