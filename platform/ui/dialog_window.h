// A fixed-size window built from a DialogTemplate (and optionally a menu),
// whose controls are addressed by numeric ID and whose notifications reach
// the window's logic through a message map. DoModal runs the window's own
// loop, which calls OnIdle once each time the pending messages have been
// handled; nested loops (message boxes, sub-windows) never do.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"

class QAction;
class QButtonGroup;
class QMenu;
class QMenuBar;

namespace haldra::ui {

enum class Notification {
    Clicked,      // push button, check box, radio button or menu item (the command route)
    TextChanged,  // edit text changed, typed or written by the program
    SelChange,    // combo box selection changed by the user
    ListOpening,  // combo box list about to open
    KillFocus,    // edit lost the keyboard focus
    Timer,        // window timer; id is the timer number
};

struct MessageEntry {
    int id = 0;
    Notification what = Notification::Clicked;
    std::function<void()> handler;
};

// Why the window is asked to close.
enum class CloseReason {
    EscapeKey,     // Escape pressed anywhere in the window
    CloseBox,      // title-bar close button, Alt+F4 or the window manager
    CancelButton,  // a push button with ID IdCancel that has no handler of its own
};

class DialogWindow : public QDialog, public DialogControls {
    Q_OBJECT

  public:
    // Throws std::invalid_argument for a duplicate control ID or a Custom
    // control whose class has no registered factory.
    explicit DialogWindow(const DialogTemplate& dialog, const MenuTemplate* menu = nullptr,
                          QWidget* parent = nullptr);
    ~DialogWindow() override;

    // DialogControls
    std::string GetItemText(int id) const override;
    void SetItemText(int id, const std::string& text) override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    void ShowItem(int id, bool show) override;
    bool IsItemVisible(int id) const override;
    void CheckItem(int id, bool checked) override;
    bool IsItemChecked(int id) const override;
    bool ItemHasFocus(int id) const override;
    void SetFocusTo(int id) override;
    void ComboResetContent(int id) override;
    void ComboAddString(int id, const std::string& text) override;
    void ComboSetCurSel(int id, int index) override;
    int ComboGetCurSel(int id) const override;
    void ComboSetItemTip(int id, int index, const std::string& tip) override;
    void SetItemColours(int id, Rgb background, Rgb text) override;
    void ResetItemColours(int id) override;
    void SetItemDescription(int id, const std::string& description) override;
    void SetItemShowsHint(int id, bool showsHint) override;
    void SetTimer(int timerId, int intervalMs) override;
    void KillTimer(int timerId) override;
    bool IsTimerRunning(int timerId) const override;
    // The interval a running timer was set to; 0 when it does not run.
    int TimerIntervalMs(int timerId) const;
    void EnableMenuItemByPosition(int popup, int position, bool enable) override;
    bool IsMenuItemEnabledByPosition(int popup, int position) const override;
    void EnableMenuBarItem(int position, bool enable) override;
    bool IsMenuBarItemEnabled(int position) const override;
    // Why a menu entry is greyed (empty: no reason), shown when the pointer
    // rests on it; popup -1 for an entry of the bar itself.
    void SetMenuItemReason(int popup, int position, const std::string& why);
    void DrawMenuBar() override;
    int MessageBox(const std::string& text, const std::string& caption, Icon icon,
                   Buttons buttons = Buttons::Ok) override;

    // The first entry matching a notification handles it.
    void SetMessageMap(std::vector<MessageEntry> entries);
    void AddMessageEntry(MessageEntry entry);

    // Shows the window (modal over the application when it has a parent) and
    // runs its loop until EndDialog; returns the EndDialog result. Timers are
    // killed when it returns.
    int DoModal();
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }

    // For tests, one turn of the window's loop without waiting: handles what
    // is pending, then runs OnIdle once.
    void PumpMessages();
    // Waits for the next message and handles it, without OnIdle; for loops
    // that must keep the window alive while they wait. Returns false once
    // the window has ended. Blocks until something arrives, so the caller
    // keeps a timer running.
    bool PumpOneMessage();
    // For tests: delivers a tick of a running timer at once; false when the
    // timer does not run.
    bool FireTimer(int timerId);
    // For tests: shows the window and makes it the active one, so that its
    // controls can hold the keyboard focus. Returns whether it became active.
    bool ShowAndActivate();

    // The wait cursor over this window and all its controls, or their own
    // cursors back.
    void SetWaitCursor(bool wait);
    // A face missing on this machine gives the default face in bold.
    void SetItemFont(int id, const std::string& face, int pixelHeight, int weight);
    void SetIcon(const QIcon& icon);
    // A line of text along the bottom, below the template's controls, that
    // tells a state in words; addressed as a static with the given ID.
    // Call before the window is shown.
    void AddStatusLine(int id);
    // The window may be enlarged beyond its template's size (never made
    // smaller than it); ControlsResized tells by how much. Call after the
    // status lines were added: they stay along the bottom.
    void AllowEnlarging();
    QWidget* Item(int id) const;
    // The action of a menu item or menu-bar command by its ID.
    QAction* MenuItem(int id) const;
    DialogBaseUnits BaseUnits() const { return baseUnits_; }

    static bool IsEnterKey(int qtKey);

  protected:
    // Runs in DoModal before the window is shown.
    virtual void OnInitDialog() {}
    virtual void OnIdle() {}
    // Timers without a message-map entry land here.
    virtual void OnTimer(int /*timerId*/) {}
    // Enter with no push button focused and no default button, and button
    // IdOk without a handler. Ends the window with IdOk unless overridden.
    virtual void OnOK();
    // Ends the window with IdCancel unless overridden.
    virtual void OnCancel(CloseReason reason);
    // Sees every key-down in the window before the window handles it; the
    // key goes on to its normal handling whatever this does.
    virtual void PreTranslateKeyDown(int /*qtKey*/) {}
    // After every message-map handler, timer, OnOK, OnCancel and OnIdle.
    virtual void AfterMessage() {}
    // Where the focus goes when control, holding it, is disabled by what it
    // did: the first of these that is enabled, else the next enabled
    // control in the Tab order (and the first of these once it is enabled,
    // if the operator has not moved on meanwhile).
    virtual std::vector<int> NextFocusAfter(int /*control*/) const { return {}; }
    // The window, allowed to, was enlarged by extra beyond its template's
    // size: the controls that take the room are placed anew.
    virtual void ControlsResized(QSize /*extra*/) {}
    // The button Enter presses while control has the focus; nothing for
    // the window's own handling (the focused button, the default button,
    // OnOK).
    virtual std::optional<int> ButtonForEnter(int /*control*/) const { return std::nullopt; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

  private:
    struct Control {
        int id = -1;
        ControlKind kind = ControlKind::Static;
        unsigned style = StyleNone;
        QWidget* widget = nullptr;
        bool autoFillBeforeColours = false;
        // The letter that with Alt presses the button or, on a label,
        // moves the focus to its field; and the caption as the template
        // wrote it, '&' included.
        QChar mnemonic;
        QString written;
    };

    void BuildControls(const DialogTemplate& dialog);
    QWidget* CreateControl(const ControlSpec& spec, QSize area, QButtonGroup*& radioGroup);
    void BuildMenu(const MenuTemplate& menu);
    // Opens the first enabled popup of the menu bar; false without one.
    bool OpenMenu();
    void ConnectNotifications(const Control& control);
    const Control* Find(int id, const char* operation) const;

    bool Dispatch(int id, Notification what);
    void Command(int id);
    void PressEnter();
    void DeliverTimer(int timerId);
    void RunIdle();
    template <class Hook>
    void Deliver(Hook hook) {
        QWidget* focusBefore = FocusedControl();
        focusGiven_ = nullptr;
        hook();
        KeepFocus(focusBefore);
        AfterMessage();
    }
    // The control of this window that holds the focus, enabled and shown.
    QWidget* FocusedControl() const;
    QWidget* FocusableItem(int id) const;
    // A control that disabled itself leaves the focus with nothing; it goes
    // on to the control needed next.
    void KeepFocus(QWidget* focusBefore);
    // The control a Tab (forward) or Shift+Tab from from reaches now.
    QWidget* TabNeighbour(QWidget* from, bool forward) const;
    // A field left by Tab offered neighbourNow before tabbedTo, where the
    // Tab went: the focus moves on to it.
    void FollowTab(QWidget* tabbedTo, QWidget* neighbourNow);

    DialogBaseUnits baseUnits_;
    QWidget* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    std::vector<QAction*> barEntries_;  // one per menu-bar position
    std::vector<QMenu*> popups_;        // nullptr where the position is a command
    std::map<int, QAction*> menuItems_;

    std::vector<Control> controls_;
    std::map<int, std::size_t> indexById_;
    std::map<QObject*, int> idByWidget_;
    std::set<QObject*> fieldsShowingHints_;
    std::map<int, QButtonGroup*> radioGroupById_;

    std::vector<MessageEntry> messageMap_;
    std::map<int, int> qtTimerByNumber_;
    std::map<int, int> numberByQtTimer_;
    std::map<int, int> intervalByNumber_;

    bool ended_ = false;
    // The smallest size, once the window may be enlarged.
    std::optional<QSize> enlargedFrom_;
    std::vector<QWidget*> statusLines_;
    // Where KeepFocus put the focus while the control wanted next was
    // disabled, and which controls were wanted.
    QPointer<QWidget> focusPlaced_;
    // Where the handler itself gave the focus (SetFocusTo): kept.
    QPointer<QWidget> focusGiven_;
    std::vector<int> focusWanted_;
    int result_ = IdCancel;
    bool waitCursor_ = false;
    std::vector<std::pair<QPointer<QWidget>, std::optional<QCursor>>> savedCursors_;
};

// Ends the program's windows from whatever loop is running: every
// DialogWindow ends with result, other dialogs (message boxes, file
// dialogs) are closed unanswered, and those asked for afterwards are
// answered at once as if closed.
void EndAllWindows(int result);

}  // namespace haldra::ui
