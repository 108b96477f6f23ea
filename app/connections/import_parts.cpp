/*
 * Builds the widgets of the trade-file forms, reads the picked file within a size limit, and keeps
 * a preview's view in step with the last reply. The builders mostly return parentless widgets,
 * which the caller places in a layout. PreviewSlot ties the rest together: set() stores a reply
 * and advances a counter, and refresh() compares that counter with the one last shown to decide
 * whether to rebuild.
 */
#include "connections/import_parts.h"

#include "connections/report_file.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/import_requests.h"
#include "core/json.h"
#include "platform/plugin_registry.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/kept_scroll.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace ambrel::import_parts {

// Adding the control to the column reparents it to the returned field, which itself has no parent
// until the caller places it.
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
    // A name the control already carries is kept; the label only fills an empty one.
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
    retireLayoutItems(area);
    for (QWidget *view : views)
        area->addWidget(view);
}

void addRowErrors(QVBoxLayout *column, const boost::json::object &preview)
{
    for (const QString &error : ImportPreview(preview).rowErrors())
        column->addWidget(new Notice(error, true));
}

QPushButton *filledButton(const QString &label, const QString &name, const QString &icon)
{
    auto *button = icon.isEmpty() ? new QPushButton(label) : new QPushButton(materialIcon(icon), label);
    button->setObjectName(name);
    // Inside a QDialog an auto-default button can be triggered by Enter, so typing in a field
    // could otherwise press it.
    button->setAutoDefault(false);
    setButtonVariant(button, ButtonVariant::filled);
    return button;
}

QPushButton *chooseButton(const QString &label, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(materialIcon(QStringLiteral("folder_open")), label, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    setButtonVariant(button, ButtonVariant::outlined);
    return button;
}

StyledText *fileNameLabel()
{
    StyledText *label = muted(QString());
    label->setObjectName(QStringLiteral("importFileName"));
    return label;
}

void showFileName(QLabel *label, const QString &name)
{
    label->setText(name);
    label->setVisible(!name.isEmpty());
}

QVBoxLayout *addNoticeArea(QVBoxLayout *column)
{
    auto *area = new QVBoxLayout;
    area->setSpacing(8);
    column->addLayout(area);
    return area;
}

QVBoxLayout *addPreviewArea(QVBoxLayout *column)
{
    auto *area = new QVBoxLayout;
    area->setContentsMargins(0, 0, 0, 0);
    column->addLayout(area);
    return area;
}

QCoro::Task<std::optional<QString>> pickFile(QString title, FileTypeGroup type)
{
    OpenFileRequest request;
    request.title = std::move(title);
    request.types = {std::move(type)};
    return PluginRegistry::shared().get<FileDialogs>().openFile(std::move(request));
}

QByteArray readPicked(const QString &path, const QString &tooLarge)
{
    // The size test refuses a large file before any of it is read; a file of exactly
    // kTradeFileLimit bytes passes.
    if (QFileInfo(path).size() > kTradeFileLimit) throw ApiFailure(tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("file unreadable");
    // The extra byte shows growth after the size test: with a limit of 1000, a file that has grown
    // to 1500 yields 1001 bytes, not a plausible 1000.
    QByteArray bytes = file.read(kTradeFileLimit + 1);
    // read() returns an empty array both for an empty file and on failure, so only error() tells
    // them apart.
    if (file.error() != QFileDevice::NoError) throw std::runtime_error("file unreadable");
    return bytes;
}

QVBoxLayout *previewColumn(QWidget *view)
{
    view->setObjectName(QStringLiteral("importPreview"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new Divider(Qt::Horizontal, 24, view));
    return column;
}

DataGrid *previewRows(const boost::json::object &preview, const GridColumns &columns)
{
    auto *grid = new DataGrid(ImportPreview(preview).rows(), columns);
    grid->setObjectName(QStringLiteral("previewRows"));
    return grid;
}

// Counting replies spares comparing their JSON. The first reply makes count 1 while shown is 0, so
// refresh() builds a view and sets shown to 1; further refreshes keep that view until the next
// set().
void PreviewSlot::set(boost::json::object answer)
{
    reply = std::move(answer);
    ++count;
}

void PreviewSlot::refresh(bool idle, const std::function<QWidget *(const boost::json::object &)> &build)
{
    if (!reply) {
        retireWidget(view);
        view = nullptr;
    } else if (!view || shown != count) {
        retireWidget(view);
        view = build(*reply);
        shown = count;
        area->addWidget(view);
        // A preview opens below the form, often past the fold of its panel.
        revealInScroll(view);
    }
    // Runs after build(), which may have just supplied the button. The reply is tested before it
    // is dereferenced, so a button that outlasts its reply is simply disabled.
    if (importButton) importButton->setEnabled(idle && reply && ImportPreview(*reply).canImport());
}

} // namespace ambrel::import_parts
