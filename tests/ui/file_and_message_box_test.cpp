/*
 * Checks the message-box and file-dialog entry points. Two tests install scoped recorders that log
 * each call and answer from a script, and one drives a real box by clicking it once it is open.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "tests/ui/test_support.h"

namespace haldra::ui {
namespace {

// Scripted answers are used first; after that an OK-only box gets IdOk and a Yes/No box gets the
// recorder's default, IdNo. Each call is kept with its text, caption, icon and buttons.
TEST(MessageBoxRecorder, RecordsEveryBoxAndAnswersFromItsScriptThenByDefault) {
    ScopedMessageBoxRecorder boxes(IdNo);
    boxes.Script(IdCancel);

    const int scripted =
        ShowMessageBox(nullptr, "first", "Info", Icon::Information, Buttons::OkCancel);
    const int okBox = ShowMessageBox(nullptr, "second", "Error", Icon::Error, Buttons::Ok);
    const int yesNoBox = ShowMessageBox(nullptr, "Are you sure you want to exit?", "Action",
                                        Icon::Warning, Buttons::YesNo);

    EXPECT_EQ(scripted, IdCancel);
    EXPECT_EQ(okBox, IdOk);
    EXPECT_EQ(yesNoBox, IdNo);
    ASSERT_EQ(boxes.calls().size(), 3u);
    EXPECT_EQ(boxes.calls()[2], (MessageBoxCall{"Are you sure you want to exit?", "Action",
                                                Icon::Warning, Buttons::YesNo}));
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"first", "second", "Are you sure you want to exit?"}));
}

TEST(MessageBox, RealBoxShowsCaptionIconAndButtonsAndReportsTheAnswer) {
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasYesAndNo = false;
    // Queued before the call because ShowMessageBox returns only once answered; it waits for the
    // box, reads its look, then clicks Yes, which comes back as IdYes.
    WhenReady([] { return OpenMessageBox() != nullptr; },
              [&] {
                  QMessageBox* box = OpenMessageBox();
                  title = box->windowTitle();
                  icon = box->icon();
                  hasYesAndNo = box->button(QMessageBox::Yes) && box->button(QMessageBox::No);
                  box->button(QMessageBox::Yes)->click();
              });

    const int answer = ShowMessageBox(nullptr, "Close?", "Action", Icon::Warning, Buttons::YesNo);

    EXPECT_EQ(answer, IdYes);
    EXPECT_EQ(title, QStringLiteral("Action"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(hasYesAndNo);
}

// The one scripted path answers the save dialog; the open dialog finds the script empty and
// returns nullopt as if cancelled. Each call keeps its kind, title, filter and default extension.
TEST(FileDialogRecorder, RecordsEveryDialogAndCancelsWhenTheScriptRunsOut) {
    ScopedFileDialogRecorder files;
    files.Script("/tmp/profile.txt");

    const auto saved = GetSaveFileName(nullptr, "Save", "Text Documents (*.txt)", "txt");
    const auto opened = GetOpenFileName(nullptr, "Open", "Text Documents (*.txt)", "txt");

    EXPECT_EQ(saved, "/tmp/profile.txt");
    EXPECT_EQ(opened, std::nullopt);
    ASSERT_EQ(files.calls().size(), 2u);
    EXPECT_EQ(files.calls()[0],
              (FileDialogCall{FileDialogKind::Save, "Save", "Text Documents (*.txt)", "txt", ""}));
    EXPECT_EQ(files.calls()[1].kind, FileDialogKind::Open);
}

}  // namespace
}  // namespace haldra::ui
