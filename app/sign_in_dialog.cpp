#include "app/sign_in_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

namespace haldra::app {

// The thread that asks PAM hands its answer to the box through this, and
// the box tells it here when it is gone: the answer of a box closed with
// the program is dropped, never delivered to freed memory.
struct SignInDialog::Mailbox {
    std::mutex mutex;
    QPointer<SignInDialog> box;
};

SignInDialog::SignInDialog(SignInServices services, access::RoleGroups groups,
                           SignedInHandler signedIn, RefusedHandler refused, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      groups_(std::move(groups)),
      signedIn_(std::move(signedIn)),
      refused_(std::move(refused)),
      mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->box = this;
    if (!services_.runOffThread) {
        services_.runOffThread = [](std::function<void()> work) {
            std::thread(std::move(work)).detach();
        };
    }
    setWindowTitle("Sign In");
    setModal(false);

    user_ = new QLineEdit(this);
    // A badge scanner types the whole name fast, often with Enter at its
    // end: nothing cuts it short, and Enter goes on to the password.
    user_->setMaxLength(256);
    user_->setAccessibleName("User name");
    user_->setAccessibleDescription("Your own account's name, typed or scanned from your badge");
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setAccessibleName("Password");
    password_->setAccessibleDescription("Your account's password; what you type is not shown");
    auto* userLabel = new QLabel("&User name:", this);
    userLabel->setBuddy(user_);
    auto* passwordLabel = new QLabel("&Password:", this);
    passwordLabel->setBuddy(password_);
    signIn_ = new QPushButton("&Sign in", this);
    signIn_->setAccessibleName("Sign in");
    // Not the box's default button: Enter after the name (a badge scanner
    // sends one) would press it with no password, a failed try that counts
    // towards the account's lock-out. Each field's Enter says what it does.
    signIn_->setAutoDefault(false);
    signIn_->setDefault(false);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setAccessibleName("Message");

    auto* fields = new QFormLayout;
    fields->addRow(userLabel, user_);
    fields->addRow(passwordLabel, password_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(message_);
    layout->addWidget(signIn_, 0, Qt::AlignRight);

    connect(user_, &QLineEdit::returnPressed, this, [this] {
        if (password_->text().isEmpty()) {
            password_->setFocus();
        } else {
            Submit();
        }
    });
    connect(password_, &QLineEdit::returnPressed, this, &SignInDialog::Submit);
    connect(signIn_, &QPushButton::clicked, this, &SignInDialog::Submit);
}

SignInDialog::~SignInDialog() {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->box = nullptr;
}

void SignInDialog::Ask(const std::string& why) {
    if (!checking_) {
        user_->clear();
        password_->clear();
        SetMessage(why.empty() ? QString("Sign in with your own account to use the unit.")
                               : QString::fromStdString(why));
    }
    PlaceBesideOwner();
    show();
    raise();
    activateWindow();
    user_->setFocus();
}

// While nobody is signed in an exposure may still be running: Close
// Shutter and the status lamps must stay in sight, so the box goes below
// the window where the screen has room, else to its right, else above it,
// else as low on the screen as it fits, over the window's status lines.
void SignInDialog::PlaceBesideOwner() {
    QWidget* owner = parentWidget();
    if (owner == nullptr) {
        return;
    }
    // Asked before the window is shown (the start of a station): placed
    // once the window is there to be placed beside.
    if (!owner->isVisible()) {
        QTimer::singleShot(0, this, [this] {
            if (parentWidget()->isVisible()) {
                PlaceBesideOwner();
            }
        });
        return;
    }
    adjustSize();
    const QRect window = owner->frameGeometry();
    const QSize size = frameGeometry().size().expandedTo(sizeHint());
    const QRect room = owner->screen() ? owner->screen()->availableGeometry() : QRect();
    const QPoint below(window.left(), window.bottom() + 1);
    for (const QPoint& at : {below, QPoint(window.right() + 1, window.top()),
                             QPoint(window.left(), window.top() - size.height())}) {
        if (room.isNull() || room.contains(QRect(at, size))) {
            move(at);
            return;
        }
    }
    move(below.x(), std::max(room.top(), room.bottom() + 1 - size.height()));
}

void SignInDialog::reject() {
    // Escape or the close box only hides the box; the window behind offers
    // Sign In again.
    hide();
}

void SignInDialog::SetMessage(const QString& text) {
    message_->setText(text);
    message_->setAccessibleDescription(text);
}

void SignInDialog::SetChecking(bool checking) {
    checking_ = checking;
    user_->setReadOnly(checking);
    password_->setReadOnly(checking);
    signIn_->setEnabled(!checking);
}

void SignInDialog::Submit() {
    if (checking_) {
        return;
    }
    const std::string user = user_->text().toStdString();
    if (const std::string problem = access::UserNameProblem(user); !problem.empty()) {
        SetMessage(QString::fromStdString(problem));
        user_->setFocus();
        return;
    }
    std::string password = password_->text().toStdString();
    password_->clear();
    SetChecking(true);
    SetMessage(QString::fromUtf8("Checking\u2026"));
    services_.runOffThread([mailbox = mailbox_, check = services_.check,
                            groupsOf = services_.groupsOf, groups = groups_, user,
                            password = std::move(password)]() mutable {
        const access::SignInResult result = check(user, password);
        const access::RoleSet roles = result.outcome == access::SignInOutcome::SignedIn
                                          ? access::RolesOf(user, groups, groupsOf)
                                          : access::RoleSet{};
        const std::lock_guard lock(mailbox->mutex);
        if (SignInDialog* box = mailbox->box) {
            QMetaObject::invokeMethod(
                box, [box, user, result, roles] { box->Answered(user, result, roles); },
                Qt::QueuedConnection);
        }
    });
}

void SignInDialog::Answered(const std::string& user, access::SignInResult result,
                            access::RoleSet roles) {
    SetChecking(false);
    if (result.outcome != access::SignInOutcome::SignedIn) {
        const std::string why(access::OutcomeMessage(result.outcome));
        SetMessage(QString::fromStdString(why));
        password_->setFocus();
        if (refused_) {
            refused_(user, why);
        }
        return;
    }
    if (roles.empty()) {
        // Connecting is what every role may do: its sentence names them all.
        const std::string why = access::WhyNot(roles, access::Action::Connect);
        SetMessage(QString::fromStdString(why));
        user_->setFocus();
        if (refused_) {
            refused_(user, why);
        }
        return;
    }
    hide();
    if (signedIn_) {
        signedIn_(user, roles);
    }
}

}  // namespace haldra::app
