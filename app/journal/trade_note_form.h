#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class LocalInlineNoteState;
class LocalNoteViewState;
class StyledText;

// The notes section of a trade: the permanent editor of the written note, the
// trade's saved voice notes as playback bars with "Record new", and its other
// saved text notes. It rebuilds whenever the store notifies, in place: the
// editor, each bar (keyed by note id, player included) and each row are kept.
class TradeNoteForm : public QWidget {
    Q_OBJECT
public:
    // `draftText` is the parent's kept edit of this trade, handed to the editor;
    // `onDraftChanged` is told the editor's unsaved text (none when it has none).
    TradeNoteForm(DeviceNotes &notes, boost::json::object trade,
                  std::optional<QString> draftText = std::nullopt,
                  std::function<void(std::optional<QString>)> onDraftChanged = {}, QWidget *parent = nullptr);

    LocalInlineNoteState *editor() const { return editor_; }
    // The playback bar of a voice note, or none when it is not listed.
    LocalNoteViewState *voiceNote(const QString &id) const;
    // Ids of the listed voice notes and further notes, in shown order.
    QStringList voiceNoteIds() const { return voiceOrder_; }
    QStringList furtherNoteIds() const { return furtherOrder_; }
    QPushButton *recordNewButton() const { return recordNew_; }
    // Whether "Record new" sits beside the newest bar (wide) or below it.
    bool recordNewBeside() const { return beside_; }

    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct VoiceRow {
        QWidget *row;
        LocalNoteViewState *view;
    };
    struct FurtherRow {
        QWidget *row;
        StyledText *text;
        boost::json::object note;
    };

    void build();
    void syncVoiceRows(const QList<NoteRecord> &voice);
    void syncFurtherRows(const QList<NoteRecord> &further);
    void placeVoiceRows(bool force);
    VoiceRow makeVoiceRow(const boost::json::object &note);
    FurtherRow makeFurtherRow(const boost::json::object &note);
    void openComposer(std::optional<boost::json::object> existing, bool record);

    QPointer<DeviceNotes> notes_;
    boost::json::object trade_;
    std::optional<QString> draftText_;
    std::function<void(std::optional<QString>)> onDraftChanged_;

    StyledText *storeError_ = nullptr;
    QWidget *content_ = nullptr;
    LocalInlineNoteState *editor_ = nullptr;
    QVBoxLayout *voiceLayout_ = nullptr;
    QVBoxLayout *furtherLayout_ = nullptr;
    StyledText *noRecording_ = nullptr;
    QPushButton *recordNew_ = nullptr;
    QMap<QString, VoiceRow> voiceRows_;
    QMap<QString, FurtherRow> furtherRows_;
    QStringList voiceOrder_;
    QStringList furtherOrder_;
    QStringList placedOrder_;
    bool beside_ = false;
    bool placed_ = false;
};

} // namespace ambrel
