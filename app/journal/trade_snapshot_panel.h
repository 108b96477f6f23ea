#pragma once

#include "core/api.h"
#include "core/controller_session.h"
#include "core/device_notes.h"
#include "core/journal_data.h"
#include "core/signed_in_requests.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

class QBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class ClassicDeviceEvidenceState;
class DeviceNotes;
class ExpansionTile;
class PdfPills;
class StyledText;
class TradeSnapshotState;

// The panel's fixed durations, shortened by tests.
struct TradeSnapshotTiming {
    std::chrono::milliseconds reload{30000};
    std::chrono::milliseconds notesRefresh{15000};
};

// The chart evidence of one trade or open position: the service's chart
// snapshots and this computer's chart captures. With `chartsOnly` the view
// holds a TradeSnapshotState; without it a ClassicDeviceEvidenceState, which
// adds the trade's device notes below the charts.
class TradeSnapshotPanel : public QWidget {
    Q_OBJECT
public:
    // `endpoint`: the service path of the evidence rows, none to derive it from
    // the trade's id. `notes`: the store whose chart captures are shown. The parts, the requests and
    // the service client are one controller's, which outlives the panel.
    TradeSnapshotPanel(const JournalData &data, const ControllerSession &session, SignedInRequests &requests,
                       const JournalApi &api, boost::json::object trade, bool chartsOnly,
                       std::optional<QString> endpoint = std::nullopt, DeviceNotes *notes = nullptr,
                       bool positionMode = false, TradeSnapshotTiming timing = TradeSnapshotTiming(),
                       QWidget *parent = nullptr);
    // A record of the journal: the panel keeps a copy of it.
    TradeSnapshotPanel(const JournalData &data, const ControllerSession &session, SignedInRequests &requests,
                       const JournalApi &api, const RecordObject &trade, bool chartsOnly,
                       std::optional<QString> endpoint = std::nullopt, DeviceNotes *notes = nullptr,
                       bool positionMode = false, TradeSnapshotTiming timing = TradeSnapshotTiming(),
                       QWidget *parent = nullptr);

    const JournalData &journalData() const { return data_; }
    const ControllerSession &session() const { return session_; }
    SignedInRequests &requests() const { return requests_; }
    const JournalApi &api() const { return api_; }
    const boost::json::object &trade() const { return trade_; }
    bool chartsOnly() const { return chartsOnly_; }
    const std::optional<QString> &endpoint() const { return endpoint_; }
    DeviceNotes *notes() const { return notes_; }
    bool positionMode() const { return positionMode_; }
    const TradeSnapshotTiming &timing() const { return timing_; }

    // New field values for the state the view keeps: used at the next build; nothing reloads.
    void setTrade(boost::json::object trade);
    void setTrade(const RecordObject &trade) { setTrade(toJsonObject(trade)); }
    void setNotes(DeviceNotes *notes);

    // Loads the evidence rows again when their last load failed: an answer of the service since
    // (a save that went through) makes that failure out of date.
    void retryFailedLoad();

    // The state in use: exactly one of them is set.
    TradeSnapshotState *snapshotState() const { return snapshot_; }
    ClassicDeviceEvidenceState *classicState() const { return classic_; }

Q_SIGNALS:
    // The fields changed; the state rebuilds.
    void fieldsChanged();

private:
    const JournalData &data_;
    const ControllerSession &session_;
    SignedInRequests &requests_;
    const JournalApi &api_;
    boost::json::object trade_;
    bool chartsOnly_;
    std::optional<QString> endpoint_;
    QPointer<DeviceNotes> notes_;
    bool positionMode_;
    TradeSnapshotTiming timing_;
    TradeSnapshotState *snapshot_ = nullptr;
    ClassicDeviceEvidenceState *classic_ = nullptr;
};

// The charts-only state of the evidence panel. It loads the evidence rows
// when it opens and every 30 seconds, downloads previews for the rows on show
// one at a time, and drops every answer that arrives for another signed-in user.
class TradeSnapshotState : public FeatureState {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPreviewBytes = 2097152;
    static constexpr qsizetype kMaxViewBytes = 6000000;

    explicit TradeSnapshotState(TradeSnapshotPanel &panel);

    const std::vector<boost::json::object> &rows() const { return rows_; }
    // The ids whose chart preview loaded (its picture is in the decoded ones).
    const QSet<QString> &previews() const { return previews_; }
    const QSet<QString> &failedPreviews() const { return failedPreviews_; }
    int visible() const { return visible_; }
    QString phase() const;
    const std::optional<QString> &owner() const { return owner_; }

    // Device chart rows first, then the service's rows.
    std::vector<boost::json::object> charts() const;
    // The rows that the phase puts on show, in order.
    std::vector<boost::json::object> candidates() const;
    // The service path of the evidence rows, or none.
    std::optional<QString> evidencePath() const;
    bool usesMt4() const;
    bool usesMt5() const;

    QCoro::Task<> load();
    QCoro::Task<> loadSteps();
    QCoro::Task<> loadPreviews();
    QCoro::Task<> viewImage(boost::json::object row);
    QCoro::Task<> exportRecord(boost::json::object row);
    void choosePhase(const QString &phase);
    void showOlder();

protected:
    void refreshView() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isOwner() const;
    std::vector<boost::json::object> candidatesOf(const std::vector<boost::json::object> &all) const;
    QCoro::Task<bool> previewPass();
    QCoro::Task<QByteArray> downloadPicture(QString id);
    std::vector<boost::json::object> previewRows() const;
    std::optional<boost::json::object> phaseRow(const std::vector<boost::json::object> &charts,
                                                const QString &phase) const;
    QImage pictureOf(const boost::json::object &row, bool &failed);
    void onReloadTimer();
    void buildViews();
    void fillCharts(const std::vector<boost::json::object> &charts);
    void fillStatus(const std::vector<boost::json::object> &charts);
    void fillDetails(const std::vector<boost::json::object> &charts);
    QWidget *chartTile(const QString &caption, const std::optional<boost::json::object> &row);
    QWidget *detailRow(const boost::json::object &row);
    void fitChartLayout();

    TradeSnapshotPanel &panel_;
    std::vector<boost::json::object> rows_;
    QSet<QString> previews_;
    QSet<QString> failedPreviews_;
    // Decoded pictures, so a rebuild does not decode them again.
    QHash<QString, QImage> decoded_;
    int visible_ = 2;
    std::optional<QString> phase_;
    std::optional<QString> owner_;
    QTimer reloadTimer_;
    QList<QMetaObject::Connection> noteLinks_;
    bool passRunning_ = false;
    bool passAgain_ = false;

    PdfPills *pills_ = nullptr;
    QProgressBar *loadBar_ = nullptr;
    QWidget *mainCharts_ = nullptr;
    QBoxLayout *mainLayout_ = nullptr;
    QVBoxLayout *earlier_ = nullptr;
    StyledText *sourceLine_ = nullptr;
    StyledText *hint_ = nullptr;
    QVBoxLayout *status_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    ExpansionTile *details_ = nullptr;
    QVBoxLayout *detailRows_ = nullptr;
    QPushButton *older_ = nullptr;
};

// The suggested file name of an exported record: "Ambrel-{symbol}-{row id}.json",
// every character of the symbol other than A-Z, a-z, 0-9, "_" and "-" made "_".
QString exportFileName(const boost::json::object &trade, const boost::json::object &row);

} // namespace ambrel
