#pragma once

#include "ui/features.h"
#include "ui/navigation.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class AuthField;
class ExpansionTile;
class JournalController;
class StyledText;

// The display name form of the profile screen: the header with the user's avatar, name and e-mail,
// the name field, the messages and the save button. The shell asks it before the profile panel
// closes: no while a save runs, else the keep-or-discard dialog when the name was edited.
class ProfileState : public FeatureState, public LeaveGuarded {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 80;
    static inline const QString kInvalidName = QStringLiteral("Enter a name of 1–80 characters.");
    static inline const QString kSaved = QStringLiteral("Profile saved.");

    explicit ProfileState(JournalController &controller, QWidget *parent = nullptr);

    QCoro::Task<> save();
    QCoro::Task<bool> mayLeave() override;
    // The trimmed field differs from the stored display name.
    bool dirty() const;

    AuthField *nameField() const { return name_; }
    QPushButton *saveButton() const { return save_; }
    QString shownName() const;
    QString shownEmail() const;

protected:
    void refreshView() override;

private:
    void build();
    void refreshHeader();

    JournalController &controller_;
    QHBoxLayout *header_ = nullptr;
    QWidget *avatar_ = nullptr;
    QString avatarLook_;
    StyledText *title_ = nullptr;
    StyledText *email_ = nullptr;
    AuthField *name_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QPushButton *save_ = nullptr;
};

// The profile screen. Embedded (the shell's profile panel) it is the name form alone; as a page of the
// picker page's account menu it adds the Google account, password reset and data-policy rows.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString kGoogleKey = QStringLiteral("google-account-settings");

    ProfileScreen(JournalController &controller, bool embedded, QWidget *parent = nullptr);

    ProfileState &state() const { return *state_; }
    bool embedded() const { return embedded_; }
    // The rows of the page form; none when embedded.
    ExpansionTile *googleRow() const { return google_; }
    QPushButton *resetPasswordRow() const { return resetPassword_; }
    QPushButton *policyRow() const { return policy_; }

private:
    QWidget *buildLinks(JournalController &controller);

    ProfileState *state_;
    bool embedded_;
    ExpansionTile *google_ = nullptr;
    QPushButton *resetPassword_ = nullptr;
    QPushButton *policy_ = nullptr;
};

} // namespace ambrel
