#pragma once

#include "connections/import_flow.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class PdfSelect;

// The state of the MetaTrader 5 report import (a widget: it shows its own
// form). It decodes the chosen HTML report to text and sends it with the
// server name, account type, currency and server time zone; the service
// parses the report, previews the closed positions and saves them on commit.
class Metatrader5State : public ImportFlowState {
    Q_OBJECT
public:
    Metatrader5State(JournalController &controller, bool embedded, QWidget *parent = nullptr);

    const QString &accountType() const { return accountType_; }
    const QString &reportText() const { return reportText_; }
    QLineEdit *serverField() const { return server_; }
    QLineEdit *currencyField() const { return currency_; }
    QLineEdit *timeZoneField() const { return timeZone_; }

protected:
    void refreshView() override;
    void dropFileText() override;
    void takeFileText(QString text) override;
    QString decodeFile(const QByteArray &bytes) const override;
    QCoro::Task<std::optional<boost::json::object>> send(ImportStep step) override;
    QCoro::Task<> committed(boost::json::object answer) override;
    QWidget *buildPreview(const boost::json::object &preview) override;

private:
    void build(bool embedded);
    QWidget *buildAutoPanel();
    QLineEdit *addField(QVBoxLayout *column, const QString &label, const QString &hint, int maxLength,
                        const QString &name, const QString &text = QString());
    void selectAccountType(const QString &type);
    bool mayPreview() const;

    QString accountType_ = QStringLiteral("paper");
    // The account type of the form last sent: a commit opens its journal.
    QString sentType_;
    QString reportText_;

    QLineEdit *server_ = nullptr;
    PdfSelect *type_ = nullptr;
    QLineEdit *currency_ = nullptr;
    QLineEdit *timeZone_ = nullptr;
    QPushButton *chooseFile_ = nullptr;
    QLabel *fileLabel_ = nullptr;
    QVBoxLayout *noticeArea_ = nullptr;
    QPushButton *previewButton_ = nullptr;
};

// The MetaTrader 5 screen: embedded, the plain report import; not embedded,
// also the automatic terminal sync above it. One column in the standard panel.
class Metatrader5Screen : public QWidget {
    Q_OBJECT
public:
    Metatrader5Screen(JournalController &controller, bool embedded, QWidget *parent = nullptr);

    Metatrader5State &state() const { return *state_; }

private:
    Metatrader5State *state_;
};

} // namespace ambrel
