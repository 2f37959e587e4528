// The one way the program shows a message box, and a hook through which
// tests answer boxes without showing them.
#pragma once

#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog_controls.h"

namespace haldra::ui {

struct MessageBoxCall {
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    // Boxes still open when this one came: more than none is a box stacked
    // on another, which the operator has to unpick.
    int boxesUnder = 0;
    bool operator==(const MessageBoxCall&) const = default;
};

// Returns a DialogResult. Closing the box without a button gives
// ClosedBoxAnswer.
int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, Icon icon,
                   Buttons buttons);

// A box of ShowMessageBox is open (and the program's timers run under it):
// whoever has a further message waits until it is answered.
bool MessageBoxOpen();

// An OK box that does not wait: it shows and the caller goes on; the
// program keeps running under it. Tests' responders see it as any box.
void ShowMessageBoxWithoutWaiting(QWidget* owner, const std::string& text,
                                  const std::string& caption, Icon icon);

// IdOk for an OK box, IdCancel for OK/Cancel and IdNo for Yes/No.
int ClosedBoxAnswer(Buttons buttons);

// While set, ShowMessageBox shows nothing and returns what the responder
// returns. nullptr brings the real box back.
using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);

// Records every box shown while it lives and answers from a script; when the
// script runs out, OK boxes get IdOk and Yes/No boxes the default answer.
class ScopedMessageBoxRecorder {
  public:
    explicit ScopedMessageBoxRecorder(int yesNoDefault = IdYes);
    ~ScopedMessageBoxRecorder();
    ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
    ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;

    void Script(int answer) { script_.push_back(answer); }
    const std::vector<MessageBoxCall>& calls() const { return calls_; }
    // Texts of the recorded boxes, in order.
    std::vector<std::string> texts() const;
    // The same on one line, "[first] [second] ", for a failure report.
    std::string summary() const;
    void Clear() { calls_.clear(); }

  private:
    int Answer(const MessageBoxCall& call);

    int yesNoDefault_;
    std::deque<int> script_;
    std::vector<MessageBoxCall> calls_;
};

}  // namespace haldra::ui
