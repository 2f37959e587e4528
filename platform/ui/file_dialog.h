// The one way the program asks for a file name, and a hook through which
// tests answer without showing a dialog.
#pragma once

#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace haldra::ui {

enum class FileDialogKind { Open, Save };

struct FileDialogCall {
    FileDialogKind kind = FileDialogKind::Open;
    std::string caption;
    std::string filter;
    std::string defaultExtension;
    std::string suggestedPath;  // folder and file name offered; empty: none
    bool operator==(const FileDialogCall&) const = default;
};

// filter in Qt's form, e.g. "Text Documents (*.txt)"; defaultExtension
// without the dot is appended to a typed name that has none; the dialog
// opens in suggestedPath's folder with its file name filled in. Paths are
// in the file system's encoding; nullopt when the user cancels.
std::optional<std::string> GetOpenFileName(QWidget* owner, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& defaultExtension,
                                           const std::string& suggestedPath = {});
std::optional<std::string> GetSaveFileName(QWidget* owner, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& defaultExtension,
                                           const std::string& suggestedPath = {});

// While set, the dialogs show nothing and return what the responder returns.
// nullptr brings the real dialogs back.
using FileDialogResponder = std::function<std::optional<std::string>(const FileDialogCall&)>;
void SetFileDialogResponder(FileDialogResponder responder);

// Records every file dialog asked for while it lives and answers from a
// script; when the script runs out the user cancels.
class ScopedFileDialogRecorder {
  public:
    ScopedFileDialogRecorder();
    ~ScopedFileDialogRecorder();
    ScopedFileDialogRecorder(const ScopedFileDialogRecorder&) = delete;
    ScopedFileDialogRecorder& operator=(const ScopedFileDialogRecorder&) = delete;

    void Script(std::optional<std::string> answer) { script_.push_back(std::move(answer)); }
    const std::vector<FileDialogCall>& calls() const { return calls_; }

  private:
    std::optional<std::string> Answer(const FileDialogCall& call);

    std::deque<std::optional<std::string>> script_;
    std::vector<FileDialogCall> calls_;
};

}  // namespace haldra::ui
