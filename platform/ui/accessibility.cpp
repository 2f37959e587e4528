/*
 * Gives assistive technology its own view of two widget kinds through a factory that Qt asks for
 * accessible interfaces. ClientArea and DropDownCombo get interfaces whose children come from a
 * list; every other object gets nullptr and is left to Qt's defaults. ChosenChildren answers
 * count, lookup and index from that one list, and each subclass rebuilds it on every call. The
 * tree therefore follows hidden controls and a list that opens or closes, with no notices of its
 * own. Installation is guarded so that it happens once.
 */
#include "platform/ui/accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QLineEdit>

namespace haldra::ui {
namespace {

// An interface whose children are a chosen list of widgets.
class ChosenChildren : public QAccessibleWidget {
  public:
    using QAccessibleWidget::QAccessibleWidget;

    // The list is rebuilt here and in each sibling method, so a count and a later lookup can
    // disagree if a control is shown or hidden between the two calls.
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = Children();
        // An index outside the current list gives nullptr rather than reading past its end.
        return index >= 0 && index < children.size()
                   ? QAccessible::queryAccessibleInterface(children[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A null child, or one whose object is not a widget in the current list, gives -1.
        return child ? static_cast<int>(Children().indexOf(qobject_cast<QWidget*>(child->object())))
                     : -1;
    }

  protected:
    virtual QList<QWidget*> Children() const = 0;
};

class ClientAccessible final : public ChosenChildren {
  public:
    explicit ClientAccessible(QWidget* client) : ChosenChildren(client, QAccessible::Client) {}

  protected:
    // Child windows such as popups, and hidden controls, are left out; the rest keep Qt's child
    // order.
    QList<QWidget*> Children() const override {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* control = qobject_cast<QWidget*>(object);
            if (control && !control->isWindow() && !control->isHidden()) {
                shown.push_back(control);
            }
        }
        return shown;
    }
};

// On Linux Qt names a combo box by its current text and ignores the
// accessible name; a voice-control user says the label they see instead.
// The list is a child only while it is open.
class ComboAccessible final : public ChosenChildren {
  public:
    explicit ComboAccessible(QComboBox* combo) : ChosenChildren(combo, QAccessible::ComboBox) {}

    // Only the value reports the shown item; the name stays whatever QAccessibleWidget gives, so
    // the label can name the box.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return Combo()->currentText();
        }
        return QAccessibleWidget::text(t);
    }
    // An editable combo passes focus to its line edit, so typing is reported from there.
    QAccessibleInterface* focusChild() const override {
        if (Combo()->lineEdit()) {
            return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
        }
        return QAccessibleWidget::focusChild();
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    // Both actions toggle the list, opening it when closed and closing it when open; any other
    // action goes to the base class.
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (Combo()->view()->isVisible()) {
            Combo()->hidePopup();
        } else {
            Combo()->showPopup();
        }
    }

  protected:
    // The edit comes first and then the list, so with an editable combo open, index 0 is the edit
    // and 1 the list.
    QList<QWidget*> Children() const override {
        QList<QWidget*> children;
        if (QLineEdit* edit = Combo()->lineEdit()) {
            children.push_back(edit);
        }
        if (Combo()->view()->isVisible()) {
            children.push_back(Combo()->view());
        }
        return children;
    }

  private:
    // The static_cast holds because DialogFactory makes this interface only for a DropDownCombo.
    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
};

// The class name is ignored; dynamic_cast checks the object's real type.
QAccessibleInterface* DialogFactory(const QString& /*className*/, QObject* object) {
    if (auto* client = dynamic_cast<ClientArea*>(object)) {
        return new ClientAccessible(client);
    }
    if (auto* combo = dynamic_cast<DropDownCombo*>(object)) {
        return new ComboAccessible(combo);
    }
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
    // Later calls return without installing the factory again.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(DialogFactory);
    }
}

}  // namespace haldra::ui
