/*
 * Shows Qt's file dialogs without blocking the event loop. Each request sets up its own dialog,
 * and runDialog opens it, suspends until it closes and gives the chosen path, or nothing when the
 * user cancels.
 */
#include "qt_file_dialogs.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

QCoro::Task<std::optional<QString>> runDialog(QFileDialog *dialog)
{
    // The dialog is a child of the app window and can be destroyed with it during the wait, so the
    // guard is tested before the dialog is touched again.
    QPointer<QFileDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    // Unlike exec, open returns at once and runs no nested event loop.
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!guard) co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

} // namespace

QString QtFileDialogs::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

// A group labelled "Images" with extensions png and jpg becomes "Images (*.png *.jpg)", the form
// Qt parses; extensions therefore come without a dot.
QStringList QtFileDialogs::nameFilters(const QList<ambrel::FileTypeGroup> &types)
{
    QStringList filters;
    for (const auto &group : types) {
        QStringList patterns;
        for (const QString &extension : group.extensions)
            patterns.append(QStringLiteral("*.") + extension);
        filters.append(QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' '))));
    }
    return filters;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(ambrel::OpenFileRequest request)
{
    auto *dialog = new QFileDialog(window_, request.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setDirectory(startFolder());
    // With no types given, the dialog keeps its default filter.
    if (!request.types.isEmpty()) dialog->setNameFilters(nameFilters(request.types));
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveLocation(ambrel::SaveFileRequest request)
{
    auto *dialog = new QFileDialog(window_, request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(startFolder());
    dialog->selectFile(request.suggestedName);
    if (!request.types.isEmpty()) {
        dialog->setNameFilters(nameFilters(request.types));
        // Qt adds this suffix when the typed name has none: with csv first in the first group,
        // "trades" becomes "trades.csv".
        if (!request.types.first().extensions.isEmpty())
            dialog->setDefaultSuffix(request.types.first().extensions.first());
    }
    co_return co_await runDialog(dialog);
}
