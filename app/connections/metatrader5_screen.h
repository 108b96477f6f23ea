#pragma once

#include "connections/import_parts.h"
#include "ui/features.h"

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
class Metatrader5State : public FeatureState {
    Q_OBJECT
public:
    Metatrader5State(JournalController &controller, bool embedded, QWidget *parent = nullptr);

    QCoro::Task<> choose();
    QCoro::Task<> submit(bool commit);
    // Drops the preview and the messages: the form no longer matches them.
    void invalidate();

    const QString &accountType() const { return accountType_; }
    const QString &reportText() const { return reportText_; }
    const QString &fileName() const { return fileName_; }
    const std::optional<boost::json::object> &preview() const { return preview_.reply; }
    QLineEdit *serverField() const { return server_; }
    QLineEdit *currencyField() const { return currency_; }
    QLineEdit *timeZoneField() const { return timeZone_; }

protected:
    void refreshView() override;

private:
    void build(bool embedded);
    QWidget *buildAutoPanel();
    QLineEdit *addField(QVBoxLayout *column, const QString &label, const QString &hint, int maxLength,
                        const QString &name, const QString &text = QString());
    void selectAccountType(const QString &type);
    bool mayPreview() const;
    QCoro::Task<> chooseSteps();
    QCoro::Task<> submitSteps(bool commit);
    QWidget *buildPreview(const boost::json::object &preview);

    JournalController &controller_;
    QString accountType_ = QStringLiteral("paper");
    QString reportText_;
    QString fileName_;
    import_parts::PreviewSlot preview_;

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
