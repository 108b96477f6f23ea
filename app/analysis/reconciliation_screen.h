#pragma once

#include "core/json.h"
#include "core/wallet_requests.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class SectionLoadError;

// The wallet activities whose cost or proceeds has no verified source, and the values already
// documented, 100 a page as the service lists them; a row opens the editor.
class ReconciliationState : public FeatureState {
    Q_OBJECT
public:
    explicit ReconciliationState(JournalController &controller, QWidget *parent = nullptr);

    const std::optional<ReconciliationPage> &listing() const { return listing_; }
    int offset() const { return offset_; }

    QCoro::Task<> load();
    // Opens the editor for the item and loads the same page again once it closes.
    QCoro::Task<> edit(boost::json::object item);
    void previous();
    void next();

protected:
    void refreshView() override;

private:
    void build();
    void showListing();
    std::int64_t total() const;

    JournalController &controller_;
    std::optional<ReconciliationPage> listing_; // none until the first page arrives
    int offset_ = 0;

    QWidget *content_ = nullptr;
    SectionLoadError *loadError_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QLabel *counts_ = nullptr;
    QVBoxLayout *items_ = nullptr;
    QPushButton *previous_ = nullptr;
    QPushButton *next_ = nullptr;
};

class ReconciliationScreen : public QWidget {
    Q_OBJECT
public:
    explicit ReconciliationScreen(JournalController &controller, QWidget *parent = nullptr);

    ReconciliationState &state() const { return *state_; }

private:
    ReconciliationState *state_;
};

} // namespace ambrel
