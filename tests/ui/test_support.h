// Helpers for driving real modal windows from inside their own loops.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <ostream>

namespace haldra::ui {

// Acts once ready() holds, checking on every pass of whichever loop runs,
// a nested one included.
inline void WhenReady(std::function<bool()> ready, std::function<void()> act) {
    QTimer::singleShot(0, [ready, act] {
        if (ready()) {
            act();
        } else {
            WhenReady(ready, act);
        }
    });
}

inline QMessageBox* OpenMessageBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

}  // namespace haldra::ui

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
