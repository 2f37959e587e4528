// What a window's logic needs of its window, in plain types: controls by
// numeric ID, timers by number, menus by position, per-control colours and
// message boxes. The Qt dialog layer implements it; window logic includes
// only this header and never a Qt one.
#pragma once

#include <cstdint>
#include <string>

namespace haldra::ui {

enum class Icon { None, Error, Warning, Information, Question };
enum class Buttons { Ok, OkCancel, YesNo };
// Results as the message box returns them.
enum DialogResult : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

class DialogControls {
  public:
    virtual ~DialogControls() = default;

    virtual std::string GetItemText(int id) const = 0;
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual bool IsItemEnabled(int id) const = 0;
    virtual void ShowItem(int id, bool show) = 0;
    virtual bool IsItemVisible(int id) const = 0;
    virtual void CheckItem(int id, bool checked) = 0;
    virtual bool IsItemChecked(int id) const = 0;
    virtual bool ItemHasFocus(int id) const = 0;
    virtual void SetFocusTo(int id) = 0;

    // Combo boxes: items by position, never sorted.
    virtual void ComboResetContent(int id) = 0;
    virtual void ComboAddString(int id, const std::string& text) = 0;
    virtual void ComboSetCurSel(int id, int index) = 0;  // -1 selects nothing
    virtual int ComboGetCurSel(int id) const = 0;        // -1 when nothing is selected
    // What an item stands for, shown when the pointer rests on it in the
    // list, and on the closed box while it is the selected one.
    virtual void ComboSetItemTip(int id, int index, const std::string& tip) = 0;

    // Background and text colour of a control; ResetItemColours gives the
    // default look back.
    virtual void SetItemColours(int id, Rgb background, Rgb text) = 0;
    virtual void ResetItemColours(int id) = 0;
    // What a control tells beyond its name, for assistive technology (its
    // state, in words); empty for nothing.
    virtual void SetItemDescription(int id, const std::string& description) = 0;
    // While set, an edit field shows a hint rather than a value: the first
    // key typed replaces the hint instead of being added to it.
    virtual void SetItemShowsHint(int id, bool showsHint) = 0;

    // Window timers by number; a running timer is restarted.
    virtual void SetTimer(int timerId, int intervalMs) = 0;
    virtual void KillTimer(int timerId) = 0;
    virtual bool IsTimerRunning(int timerId) const = 0;

    // Items of the menu bar's popups by position (popup 0 is the first).
    virtual void EnableMenuItemByPosition(int popup, int position, bool enable) = 0;
    virtual bool IsMenuItemEnabledByPosition(int popup, int position) const = 0;
    // Entries of the menu bar itself by position, popups and commands alike.
    virtual void EnableMenuBarItem(int position, bool enable) = 0;
    virtual bool IsMenuBarItemEnabled(int position) const = 0;
    virtual void DrawMenuBar() = 0;

    // A message box owned by this window; returns a DialogResult.
    virtual int MessageBox(const std::string& text, const std::string& caption, Icon icon,
                           Buttons buttons = Buttons::Ok) = 0;
};

}  // namespace haldra::ui
