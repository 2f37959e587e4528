// Controls the dialog layer does not know itself (the indicator lamp, the
// run graph) are made by a factory registered under a class name; a
// template's Custom control names the class.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "platform/ui/dialog_template.h"

namespace haldra::ui {

using CustomControlFactory = std::function<QWidget*(QWidget* parent, const ControlSpec& spec)>;

// A later registration under the same name replaces the earlier one.
void RegisterCustomControlClass(const std::string& className, CustomControlFactory factory);

// nullptr when no factory is registered under className.
QWidget* CreateCustomControl(QWidget* parent, const ControlSpec& spec);

}  // namespace haldra::ui
