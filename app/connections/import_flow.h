#pragma once

#include "connections/import_parts.h"
#include "core/import_requests.h"
#include "platform/file_dialogs.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class QVBoxLayout;

namespace ambrel {

class JournalController;

// The one flow of the trade-file import screens, the base of each screen's form state (a widget, as
// FeatureState is): choose a file and read it as text, send the form for a preview, commit the
// preview; any change to the form drops the preview and the messages. A screen supplies its file
// kind, its decoding, its request and its views.
class ImportFlowState : public FeatureState {
    Q_OBJECT
public:
    QCoro::Task<> choose();
    QCoro::Task<> submit(bool commit);
    // Drops the preview and the messages: the form no longer matches them.
    void invalidate();

    const QString &fileName() const { return fileName_; }
    const std::optional<boost::json::object> &preview() const { return preview_.reply; }

protected:
    // The file a screen imports: the dialog's title and type, and the text for a file over the limit.
    struct FileKind {
        QString dialogTitle;
        FileTypeGroup type;
        QString tooLarge;
    };

    ImportFlowState(JournalController &controller, FileKind file, QWidget *parent);

    JournalController &controller() const { return controller_; }

    // The chosen file's text goes (a new file is being read), or comes once read.
    virtual void dropFileText() = 0;
    virtual void takeFileText(QString text) = 0;
    // The picked file's bytes (at most one past the trade file limit) as text; throws ApiFailure
    // with the text to show, or anything else for the generic failure.
    virtual QString decodeFile(const QByteArray &bytes) const = 0;
    // Sends the form to the preview or the commit; none when the form cannot be sent yet.
    virtual QCoro::Task<std::optional<boost::json::object>> send(ImportStep step) = 0;
    // After a commit's answer: the screen's notice and what follows (a journal refresh).
    virtual QCoro::Task<> committed(boost::json::object answer) = 0;
    // The view of a preview; its import button goes to `previewSlot().importButton`.
    virtual QWidget *buildPreview(const boost::json::object &preview) = 0;

    // The form's foot: where the preview goes, under the form's notices.
    void addPreviewArea(QVBoxLayout *column);
    // Rebuilds the preview's view for a new reply and enables its import button while idle.
    void refreshPreview(bool idle);
    import_parts::PreviewSlot &previewSlot() { return preview_; }
    void dropPreview() { preview_.reply.reset(); }

private:
    QCoro::Task<> chooseSteps();
    QCoro::Task<> submitSteps(bool commit);

    JournalController &controller_;
    FileKind file_;
    QString fileName_;
    import_parts::PreviewSlot preview_;
};

} // namespace ambrel
