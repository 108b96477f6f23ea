#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace ambrel {

// Opens the trade of an evidence row; given the evidence dialog's view.
using OpenEvidenceTrade = std::function<QCoro::Task<>(QWidget *context, boost::json::object row)>;
using InsightsObject = std::shared_ptr<const boost::json::object>;

// The pager under a list: "6–10 of 12" with previous and next buttons.
class InsightPages : public QWidget {
    Q_OBJECT
public:
    InsightPages(int page, int total, int pageSize, const QString &noun, std::function<void(int)> onPage,
                 QWidget *parent = nullptr);
    static QString rangeText(int page, int total, int pageSize);
};

// The service's comparisons of the user's trades (strategy tags and similar
// groupings): one chip per section, its finding card, its groups five to a
// page and their supporting trades. It computes nothing of its own.
class SmartInsightsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 5;

    SmartInsightsPanel(InsightsObject insights, OpenEvidenceTrade onOpenTrade, QWidget *parent = nullptr);

    // A different insights object starts its groups at the first page again.
    void setInsights(InsightsObject insights);
    int sectionIndex() const { return sectionIndex_; }
    int groupPage() const { return groupPage_; }
    void chooseSection(int index);
    void showPage(int page);
    // Whether the expandable section under a storage key is open.
    bool expanded(const QString &key) const;
    // Opens the evidence dialog of a group over `context`.
    QCoro::Task<> evidence(QWidget *context, boost::json::object group);
    // One figure: the label small and muted over the value large and semi-bold.
    static QWidget *stat(const QString &label, const QString &value);

private:
    void rebuild();
    QWidget *buildContent();
    QWidget *buildGroups(const boost::json::object &section, int page);
    QWidget *expandable(const QString &key, const QString &title, const QString &subtitle, QWidget *body);

    InsightsObject insights_;
    OpenEvidenceTrade onOpenTrade_;
    int sectionIndex_ = 0;
    int groupPage_ = 0;
    std::map<QString, bool> expanded_;
    QWidget *content_ = nullptr;
};

} // namespace ambrel
