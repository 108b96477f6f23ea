#pragma once

#include "connections/import_flow.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class Notice;
class PdfSelect;

// The state of the TradingView order-history import (a widget: it shows its
// own form). The service parses the CSV; this only reads the file as text,
// asks for a preview of the chosen account, zone and content, and commits it.
class ImportState : public ImportFlowState {
    Q_OBJECT
public:
    // The four zones the export's times may be written in: value, label.
    static const std::vector<std::pair<QString, QString>> &timeZones();

    explicit ImportState(JournalController &controller, QWidget *parent = nullptr);

    // The offered accounts, read from the controller now: (id, name) of each
    // paper account that is a TradingView account by its source or provider.
    std::vector<std::pair<QString, QString>> accounts() const;

    const std::optional<QString> &selectedAccount() const { return selectedAccount_; }
    const QString &timeZone() const { return timeZone_; }
    QPlainTextEdit *contentField() const { return content_; }

protected:
    void refreshView() override;
    void dropFileText() override;
    void takeFileText(QString text) override;
    QString decodeFile(const QByteArray &bytes) const override;
    QCoro::Task<std::optional<boost::json::object>> send(ImportStep step) override;
    QCoro::Task<> committed(boost::json::object answer) override;
    QWidget *buildPreview(const boost::json::object &preview) override;

private:
    void build();
    void selectAccount(const QString &id);
    void selectTimeZone(const QString &zone);
    void syncAccounts();

    std::optional<QString> selectedAccount_;
    QString timeZone_ = QStringLiteral("UTC-05:00");

    Notice *noAccount_ = nullptr;
    PdfSelect *account_ = nullptr;
    PdfSelect *zone_ = nullptr;
    QPushButton *chooseFile_ = nullptr;
    QLabel *fileLabel_ = nullptr;
    QPlainTextEdit *content_ = nullptr;
    QVBoxLayout *noticeArea_ = nullptr;
    QPushButton *previewButton_ = nullptr;
};

// The TradingView CSV import screen: the form of ImportState in the standard panel.
class ImportScreen : public QWidget {
    Q_OBJECT
public:
    explicit ImportScreen(JournalController &controller, QWidget *parent = nullptr);

    ImportState &state() const { return *state_; }

private:
    ImportState *state_;
};

} // namespace ambrel
