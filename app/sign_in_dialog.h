// The station's sign-in box: an operator's own account name (typed, or
// typed whole by a badge scanner) and password, checked through PAM on a
// thread of its own so that the panel keeps polling and its Close Shutter
// button keeps working meanwhile. The box is modeless: nothing waits for
// it, and the window behind it keeps showing the unit.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "access/pam_sign_in.h"
#include "access/roles.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace haldra::app {

// What signing in asks of the system; a test answers in their place.
struct SignInServices {
    // Blocks (PAM); runs off the window's thread. Wipes password.
    std::function<access::SignInResult(const std::string& user, std::string& password)> check =
        [](const std::string& user, std::string& password) {
            return access::SignIn(user, password);
        };
    // Blocks while a directory answers; runs off the window's thread too.
    access::GroupLookup groupsOf = access::SystemGroupsOf;
    // Runs work on another thread. A test may run it at once: the answer
    // still comes back as a queued call.
    std::function<void(std::function<void()> work)> runOffThread;
};

class SignInDialog : public QDialog {
    Q_OBJECT

  public:
    using SignedInHandler = std::function<void(const std::string& user, access::RoleSet roles)>;
    // A sign-in the system refused, or an account that holds no role: the
    // name as typed and the sentence the box showed, for the record.
    using RefusedHandler = std::function<void(const std::string& user, const std::string& why)>;

    SignInDialog(SignInServices services, access::RoleGroups groups, SignedInHandler signedIn,
                 RefusedHandler refused, QWidget* parent = nullptr);
    ~SignInDialog() override;
    SignInDialog(const SignInDialog&) = delete;
    SignInDialog& operator=(const SignInDialog&) = delete;

    // Empties the fields and shows the box with why on its message line
    // ("" for the plain request to sign in).
    void Ask(const std::string& why);
    // While PAM is asked: the fields and the button take nothing.
    bool checking() const { return checking_; }

    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* signInButton() const { return signIn_; }
    QLabel* messageLine() const { return message_; }

  protected:
    // Closing the box leaves nobody signed in; the window behind says so.
    void reject() override;

  private:
    struct Mailbox;
    void Submit();
    void Answered(const std::string& user, access::SignInResult result, access::RoleSet roles);
    void SetChecking(bool checking);
    void SetMessage(const QString& text);
    // Puts the box beside the window behind it, never over its controls.
    void PlaceBesideOwner();

    SignInServices services_;
    access::RoleGroups groups_;
    SignedInHandler signedIn_;
    RefusedHandler refused_;
    // Shared with the thread that asks PAM, which may outlive the box.
    std::shared_ptr<Mailbox> mailbox_;
    bool checking_ = false;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* signIn_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace haldra::app
