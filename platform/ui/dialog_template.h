// A window described as data: its caption, size and font, and one row per
// control. Positions and sizes are in dialog units, so a layout keeps its
// proportions with whatever font the machine gives us.
#pragma once

#include <string>
#include <vector>

namespace haldra::ui {

enum class ControlKind {
    Static,       // text label
    Edit,         // single-line text field
    PushButton,   // command button
    CheckBox,     // toggles itself when clicked
    RadioButton,  // checks itself and clears the others of its group when clicked
    GroupBox,     // frame with a title; does not own the controls drawn over it
    ComboBox,     // list of items addressed by position
    Icon,         // image scaled into the control's area; caption holds its resource path
    Custom,       // made by the factory registered for className
};

// Style flags of a control; combine with |.
enum ControlStyle : unsigned {
    StyleNone = 0,
    Hidden = 1u << 0,
    Disabled = 1u << 1,
    Border = 1u << 2,         // edit: framed
    AutoHScroll = 1u << 3,    // edit: scrolls sideways (every edit does here)
    BlackFrame = 1u << 4,     // static: black rectangle outline
    SunkenEdge = 1u << 5,     // static or edit: sunken panel look
    DefaultButton = 1u << 6,  // push button Enter presses when no button has focus
    ReadOnly = 1u << 7,       // edit
    VScroll = 1u << 8,        // combo box list scrolls (every list does here)
    DropDown = 1u << 9,       // combo box: typed text allowed besides the list
    Group = 1u << 10,         // starts a group: radio buttons up to the next one form a set
    Password = 1u << 11,      // edit: typed characters masked
};

struct ControlSpec {
    int id = -1;  // -1 for controls nobody addresses; several may share it
    ControlKind kind = ControlKind::Static;
    std::string caption;
    int x = 0, y = 0, w = 0, h = 0;
    unsigned style = StyleNone;
    std::string accessibleName;  // empty: the caption
    std::string className;       // Custom controls only
};

struct DialogTemplate {
    std::string caption;
    int width = 0, height = 0;  // client area, dialog units
    std::string fontFace = "MS Shell Dlg";
    int fontPointSize = 8;
    bool minimizeBox = false;
    std::vector<ControlSpec> controls;
};

struct MenuItemSpec {
    int id = 0;
    std::string text;
    bool separator = false;
};

// One entry of the menu bar: a popup of items when id is 0, otherwise a
// command of its own.
struct MenuBarEntry {
    std::string title;
    int id = 0;
    std::vector<MenuItemSpec> items;
    bool IsPopup() const { return id == 0; }
};

struct MenuTemplate {
    std::vector<MenuBarEntry> entries;
};

}  // namespace haldra::ui
