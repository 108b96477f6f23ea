#pragma once

#include <QWidget>

namespace ambrel {

class JournalController;

// Stands where the workspace will be: it names the signed-in user and offers
// sign-out, and says plainly that the workspace is not in this version yet.
class WorkspacePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit WorkspacePlaceholder(JournalController &controller, QWidget *parent = nullptr);

private:
    void signOut();

    JournalController &controller_;
};

} // namespace ambrel
