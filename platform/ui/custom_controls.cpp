/*
 * A registry of control factories keyed by class name. It sits in a function-local static, so it
 * is constructed before any registration that runs during static initialisation.
 */
#include "platform/ui/custom_controls.h"

#include <map>
#include <utility>

namespace haldra::ui {
namespace {

std::map<std::string, CustomControlFactory>& Factories() {
    static std::map<std::string, CustomControlFactory> factories;
    return factories;
}

}  // namespace

void RegisterCustomControlClass(const std::string& className, CustomControlFactory factory) {
    Factories()[className] = std::move(factory);
}

QWidget* CreateCustomControl(QWidget* parent, const ControlSpec& spec) {
    const auto found = Factories().find(spec.className);
    // find, unlike operator[], adds no empty entry for an unknown name.
    return found == Factories().end() ? nullptr : found->second(parent, spec);
}

}  // namespace haldra::ui
