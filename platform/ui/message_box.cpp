/*
 * Every box goes through one of two paths: a responder hook, when one is set, answers at once and
 * shows nothing, and otherwise a real QMessageBox runs modally. Its clicked button is turned into
 * a DialogResult. A counter of waiting boxes, raised for the length of each ShowMessageBox call,
 * backs MessageBoxOpen. ScopedMessageBoxRecorder installs itself as the responder for its lifetime
 * and removes it in its destructor.
 */
#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <utility>

namespace haldra::ui {
namespace {

// A function-local static, so the hook exists on first use; an empty std::function means the real
// boxes are shown.
MessageBoxResponder& Responder() {
    static MessageBoxResponder responder;
    return responder;
}

QMessageBox::Icon ToQtIcon(Icon icon) {
    switch (icon) {
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(Buttons buttons) {
    switch (buttons) {
        case Buttons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case Buttons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

// A box closed without a button reports NoButton and so falls to ClosedBoxAnswer: for example, a
// Yes/No box closed from its title bar gives IdNo.
int ResultOf(QMessageBox::StandardButton clicked, Buttons buttons) {
    switch (clicked) {
        case QMessageBox::Ok:
            return IdOk;
        case QMessageBox::Cancel:
            return IdCancel;
        case QMessageBox::Yes:
            return IdYes;
        case QMessageBox::No:
            return IdNo;
        default:
            break;
    }
    return ClosedBoxAnswer(buttons);
}

}  // namespace

int ClosedBoxAnswer(Buttons buttons) {
    switch (buttons) {
        case Buttons::OkCancel:
            return IdCancel;
        case Buttons::YesNo:
            return IdNo;
        case Buttons::Ok:
            break;
    }
    return IdOk;
}

namespace {
int& BoxesOpen() {
    static int open = 0;
    return open;
}
}  // namespace

bool MessageBoxOpen() {
    return BoxesOpen() > 0;
}

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, Icon icon,
                   Buttons buttons) {
    // boxesUnder is read before the increment, so a first box records 0 and one opened while it
    // waits records 1.
    const MessageBoxCall call{text, caption, icon, buttons, BoxesOpen()};
    ++BoxesOpen();
    // The destructor lowers the count on every way out, the responder's return included.
    const struct Answered {
        ~Answered() { --BoxesOpen(); }
    } answered;
    if (Responder()) {
        return Responder()(call);
    }
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    ToQtButtons(buttons), owner);
    box.exec();
    return ResultOf(box.standardButton(box.clickedButton()), buttons);
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
    Responder() = std::move(responder);
}

ScopedMessageBoxRecorder::ScopedMessageBoxRecorder(int yesNoDefault) : yesNoDefault_(yesNoDefault) {
    // The lambda captures this. A second recorder replaces the first as the hook, and destroying
    // either one clears the hook.
    SetMessageBoxResponder([this](const MessageBoxCall& call) { return Answer(call); });
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() {
    SetMessageBoxResponder(nullptr);
}

std::vector<std::string> ScopedMessageBoxRecorder::texts() const {
    std::vector<std::string> texts;
    for (const MessageBoxCall& call : calls_) {
        texts.push_back(call.text);
    }
    return texts;
}

std::string ScopedMessageBoxRecorder::summary() const {
    std::string all;
    for (const MessageBoxCall& call : calls_) {
        all += "[" + call.text + "] ";
    }
    return all;
}

// Scripted answers are used first, oldest first. After that a Yes/No box gets yesNoDefault_, and
// both OK and OK/Cancel boxes get IdOk.
int ScopedMessageBoxRecorder::Answer(const MessageBoxCall& call) {
    calls_.push_back(call);
    if (!script_.empty()) {
        const int answer = script_.front();
        script_.pop_front();
        return answer;
    }
    return call.buttons == Buttons::YesNo ? yesNoDefault_ : IdOk;
}


// The count is not raised here, and a responder sees boxesUnder as 0. The real box deletes itself
// when closed, because nothing keeps hold of it after show returns.
void ShowMessageBoxWithoutWaiting(QWidget* owner, const std::string& text,
                                  const std::string& caption, Icon icon) {
    if (Responder()) {
        Responder()({text, caption, icon, Buttons::Ok});
        return;
    }
    auto* box = new QMessageBox(ToQtIcon(icon), QString::fromStdString(caption),
                                QString::fromStdString(text), QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

}  // namespace haldra::ui
