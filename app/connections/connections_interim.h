#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ambrel {

class JournalController;

// What the workspace's Connections page shows until the full page is built:
// a heading that says so plainly, then its sections in the order added (the
// trade-file imports first). A section may open a sub-view in place of the
// sections, shown under "Back" and its title until Back is pressed.
class ConnectionsInterim : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsInterim(JournalController &controller, QWidget *parent = nullptr);

    // Adds `content` under the heading `title`, below the sections already there; gives the section.
    QWidget *addSection(const QString &title, QWidget *content);
    // Shows `view` in place of the sections, titled `title`; a sub-view already open goes.
    void open(const QString &title, QWidget *view);
    void closeSubview();

    QWidget *subview() const { return subview_; }
    QString subviewTitle() const;

private:
    QWidget *buildConnect();
    QWidget *buildImports();
    QWidget *buildWallet();
    // Broker accounts and data tools, each opened in a workspace panel.
    QWidget *buildAccountTools();
    // The wallet's entries are for a user with an exchange connection.
    void showWalletSection();

    JournalController &controller_;
    QScrollArea *scroll_;
    QWidget *sections_;
    QVBoxLayout *sectionsLayout_;
    QWidget *subviewPanel_;
    QLabel *subviewTitle_;
    QVBoxLayout *subviewLayout_;
    QPointer<QWidget> subview_;
    QPointer<QWidget> walletSection_;
};

} // namespace ambrel
