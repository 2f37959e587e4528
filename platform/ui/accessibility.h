// What assistive technology is told about a dialog window beyond Qt's
// defaults: the controls the program hides stay out of the tree, and a
// combo box is named by its label, not by the item it happens to show.
#pragma once

#include <QComboBox>
#include <QWidget>
#include <functional>

namespace haldra::ui {

// The area holding a window's controls. Its hidden controls are not
// exposed.
class ClientArea : public QWidget {
  public:
    using QWidget::QWidget;
};

// A combo box that says when its list is about to open, so that the list
// can be read afresh first.
class DropDownCombo : public QComboBox {
  public:
    using QComboBox::QComboBox;
    std::function<void()> beforeDropDown;

    void showPopup() override {
        if (beforeDropDown) {
            beforeDropDown();
        }
        QComboBox::showPopup();
    }
};

// Call once a QApplication exists; later calls do nothing.
void InstallAccessibleInterfaces();

}  // namespace haldra::ui
