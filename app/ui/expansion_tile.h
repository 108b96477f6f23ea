#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class IconView;

// A titled section that shows its body when expanded: the title in ink, the
// chevron in the accent colour when expanded and muted when collapsed.
class ExpansionTile : public QWidget {
    Q_OBJECT
public:
    ExpansionTile(const QString &title, QWidget *body, bool expanded = false, QWidget *parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QWidget *body() const { return body_; }
    // A denser header: its least height and the inner margins around title and chevron.
    void setHeaderMetrics(int minimumHeight, const QMargins &margins);
    // A muted line under the title.
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;

Q_SIGNALS:
    void expansionChanged(bool expanded);

private:
    QToolButton *header_;
    IconView *chevron_;
    QVBoxLayout *texts_ = nullptr;
    QLabel *subtitle_ = nullptr;
    QWidget *body_;
    bool expanded_ = false;
};

} // namespace ambrel
