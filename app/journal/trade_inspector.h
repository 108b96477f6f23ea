#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"
#include "journal/journal_format.h"

#include <boost/json/object.hpp>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;

namespace ambrel {

class ControllerSession;
class JournalData;
class SignedInRequests;
class PdfThumbnailState;
class SideBadge;
class StyledText;
class TradeNoteForm;

// One trade or open position in full beside the journal list or in its "Trade
// editor" panel: result, source and time, a few figures, the trade's notes on
// this computer and its screenshot. The list keeps one per trade key and hands
// it the record again on every rebuild (`update`), so the note editor and the
// thumbnail's load survive.
class PdfTradeInspector : public QWidget {
    Q_OBJECT
public:
    // The parts and the requests are one controller's.
    PdfTradeInspector(const JournalData &data, const ControllerSession &session, SignedInRequests &requests,
                      boost::json::object trade, bool open, DeviceNotes *notes, std::optional<QString> draft,
                      std::function<void(std::optional<QString>)> onDraftChanged,
                      std::function<void()> onOpenDetails, QWidget *parent = nullptr);

    void update(boost::json::object trade);

    // The thumbnail's endpoint: the position's evidence path, or "/trade-snapshots/{id}".
    static std::optional<QString> endpointOf(const boost::json::object &trade, bool open);

    const boost::json::object &trade() const { return trade_; }
    TradeNoteForm *noteForm() const { return noteForm_; }
    PdfThumbnailState *thumbnail() const { return thumbnail_; }
    QPushButton *detailsButton() const { return details_; }
    bool headerSideBySide() const { return headerBeside_; }
    bool figuresInOneRow() const { return figuresInRow_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Figure {
        QString label;
        QString value;
    };
    QWidget *buildHeader();
    std::vector<Figure> figures() const;
    void refreshTexts();
    void placeHeader(bool force);
    void placeFigures(bool force);
    void outlineFigures();

    QPointer<const JournalData> data_;
    QPointer<const ControllerSession> session_;
    SignedInRequests *requests_;
    boost::json::object trade_; // its own copy, so a newer journal answer never leaves it dangling
    bool open_;
    QPointer<DeviceNotes> notes_;

    QBoxLayout *headerLayout_ = nullptr;
    QWidget *identity_ = nullptr;
    QWidget *actions_ = nullptr;
    StyledText *symbol_ = nullptr;
    QWidget *sideSlot_ = nullptr;
    StyledText *result_ = nullptr;
    QWidget *sourceSlot_ = nullptr;
    StyledText *time_ = nullptr;
    QPushButton *details_ = nullptr;
    QWidget *figureBox_ = nullptr;
    QGridLayout *figureGrid_ = nullptr;
    // What the slots show now: a newer answer for the same trade changes only what differs.
    SideBadge *side_ = nullptr;
    std::optional<TradeSource> source_;
    std::vector<QString> figureLabels_;
    std::vector<QPointer<QLabel>> figureValues_;
    TradeNoteForm *noteForm_ = nullptr;
    PdfThumbnailState *thumbnail_ = nullptr;
    bool headerBeside_ = true;
    bool figuresInRow_ = true;
    bool placed_ = false;
};

} // namespace ambrel
