/*
 * Asks the operator for a file to open or to save, either through a Qt file dialog or through an
 * installed responder. The responder receives the whole call and returns the answer in the
 * dialog's place. ScopedFileDialogRecorder installs itself as that responder for its lifetime. It
 * records each call and answers from a queue of scripted answers. There is one responder for the
 * whole program.
 */
#include "platform/ui/file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <utility>

namespace haldra::ui {
namespace {

// A function-local static, so the shared responder exists on first use; it stays empty until
// SetFileDialogResponder sets one.
FileDialogResponder& Responder() {
    static FileDialogResponder responder;
    return responder;
}

std::optional<std::string> AskForFile(QWidget* owner, const FileDialogCall& call) {
    // A set responder replaces the dialog entirely, and the owner window is not passed to it.
    if (Responder()) {
        return Responder()(call);
    }
    QFileDialog dialog(owner, QString::fromStdString(call.caption), QString(),
                       QString::fromStdString(call.filter));
    // Save accepts a name that need not exist yet; Open accepts only existing files.
    if (call.kind == FileDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setDefaultSuffix(QString::fromStdString(call.defaultExtension));
    if (!call.suggestedPath.empty()) {
        // The path is decoded with the local file-name encoding; its folder becomes the start
        // directory and the file is preselected.
        const QString suggested = QFile::decodeName(QByteArray::fromStdString(call.suggestedPath));
        dialog.setDirectory(QFileInfo(suggested).absolutePath());
        dialog.selectFile(suggested);
    }
    // Cancelling, or accepting with nothing selected, gives no file; otherwise only the first
    // selected file is returned, encoded back to local file-name bytes.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

}  // namespace

std::optional<std::string> GetOpenFileName(QWidget* owner, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& defaultExtension,
                                           const std::string& suggestedPath) {
    return AskForFile(owner,
                      {FileDialogKind::Open, caption, filter, defaultExtension, suggestedPath});
}

std::optional<std::string> GetSaveFileName(QWidget* owner, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& defaultExtension,
                                           const std::string& suggestedPath) {
    return AskForFile(owner,
                      {FileDialogKind::Save, caption, filter, defaultExtension, suggestedPath});
}

void SetFileDialogResponder(FileDialogResponder responder) {
    Responder() = std::move(responder);
}

ScopedFileDialogRecorder::ScopedFileDialogRecorder() {
    SetFileDialogResponder([this](const FileDialogCall& call) { return Answer(call); });
}

ScopedFileDialogRecorder::~ScopedFileDialogRecorder() {
    // Clears whatever responder is set, so real dialogs are shown again.
    SetFileDialogResponder(nullptr);
}

std::optional<std::string> ScopedFileDialogRecorder::Answer(const FileDialogCall& call) {
    calls_.push_back(call);
    // Once the script runs out, each further call is answered as if the dialog were cancelled.
    if (script_.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> answer = std::move(script_.front());
    script_.pop_front();
    return answer;
}

}  // namespace haldra::ui
