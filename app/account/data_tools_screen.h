#pragma once

#include <QWidget>

namespace ambrel {

class JournalController;

// The data tools: "Reconcile history" and "Source events", each opened as a further page of the
// workspace panel that shows this list.
class DataToolsScreen : public QWidget {
    Q_OBJECT
public:
    explicit DataToolsScreen(JournalController &controller, QWidget *parent = nullptr);

private:
    JournalController &controller_;
};

} // namespace ambrel
