#include "platform/ui/dialog_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimerEvent>
#include <QToolTip>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/ui/accessibility.h"
#include "platform/ui/custom_controls.h"
#include "platform/ui/dialog_style.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

namespace haldra::ui {
namespace {

// A menu bar shows no tips of its own: an entry of the bar that says why
// it is greyed (its status tip) shows it when the pointer rests on it.
class MenuBarTips final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* bar = qobject_cast<QMenuBar*>(watched);
        if (bar && event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QAction* action = bar->actionAt(help->pos());
            if (action && !action->statusTip().isEmpty()) {
                QToolTip::showText(help->globalPos(), action->statusTip(), bar);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}

QColor ToQColor(Rgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

constexpr int kNarrowestStretch = 80;  // per cent
constexpr int kLabelGapDu = 2;
constexpr int kStatusMarginDu = 2;

bool IsTextField(ControlKind kind) {
    return kind == ControlKind::Edit || kind == ControlKind::ComboBox;
}

// Button and label captions follow Qt's convention: '&' before the letter
// Alt goes with, "&&" for an ampersand shown. The letter of a written
// caption; none when it marks no letter or digit.
QChar MnemonicOf(const QString& written) {
    for (qsizetype i = 0; i + 1 < written.size(); ++i) {
        if (written[i] == u'&') {
            if (written[i + 1] != u'&') {
                return written[i + 1].isLetterOrNumber() ? written[i + 1] : QChar();
            }
            ++i;
        }
    }
    return {};
}

// The caption as the operator reads it.
QString PlainCaption(const QString& shown) {
    QString plain;
    plain.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u'&' && i + 1 < shown.size()) {
            ++i;
        }
        plain += shown[i];
    }
    return plain;
}

QString Escaped(QString plain) {
    return plain.replace(u'&', QStringLiteral("&&"));
}

// A caption given at run time keeps its control's letter, so that Alt and
// the letter do what they did whatever the caption now says: where the
// template put it while the caption is the template's, else on the first
// word starting with it, else on its first occurrence. A caption without
// the letter shows none: the text is never changed to carry it.
QString WithMnemonic(const QString& plain, QChar letter, const QString& written) {
    if (letter.isNull()) {
        return Escaped(plain);
    }
    if (PlainCaption(written) == plain) {
        return written;
    }
    qsizetype at = -1;
    for (qsizetype i = 0; i < plain.size() && at < 0; ++i) {
        if (plain[i].toCaseFolded() == letter.toCaseFolded() &&
            (i == 0 || !plain[i - 1].isLetterOrNumber())) {
            at = i;
        }
    }
    if (at < 0) {
        at = plain.indexOf(letter, 0, Qt::CaseInsensitive);
    }
    if (at < 0) {
        return Escaped(plain);
    }
    return Escaped(plain.left(at)) + u'&' + Escaped(plain.mid(at));
}

bool TakesMnemonic(ControlKind kind) {
    switch (kind) {
        case ControlKind::Static:
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return true;
        default:
            return false;
    }
}

// A label shows its letter only once it has a field to lead to; until then
// it shows its caption plainly.
QLabel* MakeStatic(const ControlSpec& spec, QWidget* parent) {
    const QString written = ToQString(spec.caption);
    auto* label =
        new QLabel(MnemonicOf(written).isNull() ? written : PlainCaption(written), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    if (spec.style & BlackFrame) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    } else if (spec.style & SunkenEdge) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    return label;
}

// A reading is no Tab stop; a click still selects its text for copying.
// A reading is no field to type in: it has the window's face, not the
// white of an edit, as the platform shows read-only text.
void FollowReadOnly(QLineEdit* edit) {
    edit->setFocusPolicy(edit->isReadOnly() ? Qt::ClickFocus : Qt::StrongFocus);
    QPalette palette = edit->palette();
    const QPalette platform = QApplication::palette(edit);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base,
                         edit->isReadOnly() ? platform.color(group, QPalette::Window)
                                            : platform.color(group, QPalette::Base));
    }
    edit->setPalette(palette);
}

QLineEdit* MakeEdit(const ControlSpec& spec, QWidget* parent) {
    auto* edit = new QLineEdit(ToQString(spec.caption), parent);
    edit->setFrame((spec.style & (Border | SunkenEdge)) != 0);
    edit->setReadOnly((spec.style & ReadOnly) != 0);
    FollowReadOnly(edit);
    if (spec.style & Password) {
        edit->setEchoMode(QLineEdit::Password);
    }
    return edit;
}

QComboBox* MakeCombo(const ControlSpec& spec, QWidget* parent) {
    auto* combo = new DropDownCombo(parent);
    // The closed box tells what its selected item stands for.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo](int index) {
        combo->setToolTip(combo->itemData(index, Qt::ToolTipRole).toString());
    });
    combo->setEditable((spec.style & DropDown) != 0);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

// The image fills the control's area, keeping its proportions.
QLabel* MakeIcon(const ControlSpec& spec, QSize area, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(QPixmap(ToQString(spec.caption))
                         .scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

// Templates are sized for narrower faces than Linux desktops tend to have. A
// one-line label would wrap its last word onto a line nobody sees; it
// stays on one line and grows to the right instead, up to room pixels, and
// is set narrower where it would otherwise touch the control beside it.
QRect FitStatic(QLabel* label, QRect area, int room) {
    if (label->frameShape() != QFrame::NoFrame ||
        area.height() >= 2 * label->fontMetrics().lineSpacing()) {
        return area;
    }
    label->setWordWrap(false);
    for (int stretch = 95; label->sizeHint().width() > room && stretch >= kNarrowestStretch;
         stretch -= 5) {
        QFont font = label->font();
        font.setStretch(stretch);
        label->setFont(font);
    }
    area.setWidth(std::max(area.width(), std::min(label->sizeHint().width(), room)));
    return area;
}

// Pixels from a control's left edge to the next control on its line, less
// a small gap; INT_MAX when nothing stands to its right.
int RoomToTheRight(const std::vector<QRect>& areas, const DialogTemplate& dialog, std::size_t index,
                   int gap) {
    const QRect& area = areas[index];
    int room = std::numeric_limits<int>::max();
    for (std::size_t other = 0; other < areas.size(); ++other) {
        const QRect& beside = areas[other];
        if (other == index || dialog.controls[other].kind == ControlKind::GroupBox ||
            beside.left() <= area.left() || beside.top() > area.bottom() ||
            beside.bottom() < area.top()) {
            continue;
        }
        room = std::min(room, beside.left() - area.left() - gap);
    }
    return room;
}

// Custom controls draw a picture of a fixed size; a template area smaller
// than that grows around its centre rather than cut the picture.
QRect AtLeast(QRect area, QSize minimum) {
    const int dx = std::max(minimum.width() - area.width(), 0);
    const int dy = std::max(minimum.height() - area.height(), 0);
    return area.adjusted(-dx / 2, -dy / 2, dx - dx / 2, dy - dy / 2);
}

// The cell height a face gives at a pixel size includes its leading; shrink
// until the cell fits the height asked for.
QFont FontForCellHeight(QFont font, int pixelHeight) {
    font.setPixelSize(pixelHeight);
    while (font.pixelSize() > 1 && QFontMetrics(font).height() > pixelHeight) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    return font;
}

}  // namespace

DialogWindow::DialogWindow(const DialogTemplate& dialog, const MenuTemplate* menu, QWidget* parent)
    : QDialog(parent) {
    Qt::WindowFlags flags = (parent ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (dialog.minimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    setWindowFlags(flags);
    setWindowTitle(ToQString(dialog.caption));

    const QFont font = ResolveDialogFont(dialog.fontFace, dialog.fontPointSize);
    setFont(font);
    baseUnits_ = BaseUnitsOf(font);

    int menuHeight = 0;
    if (menu) {
        BuildMenu(*menu);
        menuHeight = menuBar_->sizeHint().height();
    }
    const QSize clientSize = MapDialogSize(dialog.width, dialog.height, baseUnits_);
    InstallAccessibleInterfaces();
    UseDialogStyle();
    client_ = new ClientArea(this);
    client_->setGeometry(0, menuHeight, clientSize.width(), clientSize.height());
    if (menuBar_) {
        menuBar_->setGeometry(0, 0, clientSize.width(), menuHeight);
    }
    setFixedSize(clientSize.width(), clientSize.height() + menuHeight);

    BuildControls(dialog);
    // Key-downs reach the focused control first; seeing them here lets
    // PreTranslateKeyDown run before any control handles them.
    QCoreApplication::instance()->installEventFilter(this);
}

DialogWindow::~DialogWindow() {
    // Controls die before QObject's own teardown would disconnect them; no
    // notification may reach the half-destroyed window meanwhile.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    messageMap_.clear();
    idByWidget_.clear();
    delete client_;
    delete menuBar_;
}

void DialogWindow::BuildControls(const DialogTemplate& dialog) {
    std::vector<QRect> areas;
    for (const ControlSpec& spec : dialog.controls) {
        areas.push_back(MapDialogRect(spec.x, spec.y, spec.w, spec.h, baseUnits_));
    }
    const int labelGap = MulDivRounded(kLabelGapDu, baseUnits_.x, 4);
    QButtonGroup* radioGroup = nullptr;
    QLabel* label = nullptr;
    for (std::size_t index = 0; index < dialog.controls.size(); ++index) {
        const ControlSpec& spec = dialog.controls[index];
        if (spec.id != -1 && indexById_.count(spec.id)) {
            throw std::invalid_argument("duplicate control ID " + std::to_string(spec.id));
        }
        const QRect& area = areas[index];
        QWidget* widget = CreateControl(spec, area.size(), radioGroup);
        if (spec.kind == ControlKind::ComboBox) {
            // The template height covers the open list; the closed box is as
            // high as the font needs.
            widget->setGeometry(area.x(), area.y(), area.width(), widget->sizeHint().height());
        } else if (spec.kind == ControlKind::Static) {
            widget->setGeometry(FitStatic(static_cast<QLabel*>(widget), area,
                                          RoomToTheRight(areas, dialog, index, labelGap)));
        } else if (spec.kind == ControlKind::Custom) {
            widget->setGeometry(AtLeast(area, widget->minimumSizeHint()));
        } else {
            widget->setGeometry(area);
        }
        // Without a name of its own a control goes by its caption, and a
        // field by its label, the static just before it in the template;
        // both follow their text when it changes.
        if (!spec.accessibleName.empty()) {
            widget->setAccessibleName(ToQString(spec.accessibleName));
        }
        if (label && IsTextField(spec.kind)) {
            // The label before a field is the one whose letter leads to it.
            const Control& labelControl = controls_.back();
            const QString plain = labelControl.mnemonic.isNull()
                                      ? labelControl.written
                                      : PlainCaption(labelControl.written);
            label->setBuddy(widget);
            label->setText(WithMnemonic(plain, labelControl.mnemonic, labelControl.written));
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) {
            // The typing part of the box goes by the box's name.
            combo->lineEdit()->setAccessibleName(spec.accessibleName.empty() && label
                                                     ? PlainCaption(label->text())
                                                     : widget->accessibleName());
        }
        label = spec.kind == ControlKind::Static && !spec.caption.empty()
                    ? static_cast<QLabel*>(widget)
                    : nullptr;
        if (spec.style & Disabled) {
            widget->setEnabled(false);
        }
        if (spec.style & Hidden) {
            widget->hide();
        }

        const QString written = ToQString(spec.caption);
        const Control control{spec.id,
                              spec.kind,
                              spec.style,
                              widget,
                              widget->autoFillBackground(),
                              TakesMnemonic(spec.kind) ? MnemonicOf(written) : QChar(),
                              written};
        if (spec.id != -1) {
            indexById_[spec.id] = controls_.size();
            idByWidget_[widget] = spec.id;
            if (spec.kind == ControlKind::RadioButton) {
                radioGroupById_[spec.id] = radioGroup;
            }
        }
        controls_.push_back(control);
        ConnectNotifications(control);
    }
}

QWidget* DialogWindow::CreateControl(const ControlSpec& spec, QSize area,
                                     QButtonGroup*& radioGroup) {
    // A control flagged Group closes the radio group before it; a radio
    // button opens a new one when it is flagged or none is open.
    if (spec.style & Group) {
        radioGroup = nullptr;
    }
    switch (spec.kind) {
        case ControlKind::Static:
            return MakeStatic(spec, client_);
        case ControlKind::Edit:
            return MakeEdit(spec, client_);
        case ControlKind::PushButton: {
            auto* button = new QPushButton(ToQString(spec.caption), client_);
            // Enter is handled by the window, the same way for every button.
            button->setAutoDefault(false);
            button->setDefault((spec.style & DefaultButton) != 0);
            return button;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(ToQString(spec.caption), client_);
        case ControlKind::RadioButton: {
            // Auto-exclusive, so that assistive technology is told a radio
            // button and not a check box; the group keeps one choice.
            auto* radio = new QRadioButton(ToQString(spec.caption), client_);
            if (!radioGroup) {
                radioGroup = new QButtonGroup(this);
            }
            radioGroup->addButton(radio);
            return radio;
        }
        case ControlKind::GroupBox:
            return new QGroupBox(ToQString(spec.caption), client_);
        case ControlKind::ComboBox:
            return MakeCombo(spec, client_);
        case ControlKind::Icon:
            return MakeIcon(spec, area, client_);
        case ControlKind::Custom:
            if (QWidget* widget = CreateCustomControl(client_, spec)) {
                return widget;
            }
            throw std::invalid_argument("no control class registered as \"" + spec.className +
                                        "\"");
    }
    throw std::invalid_argument("unknown control kind");
}

void DialogWindow::BuildMenu(const MenuTemplate& menu) {
    menuBar_ = new QMenuBar(this);
    menuBar_->setNativeMenuBar(false);
    menuBar_->installEventFilter(new MenuBarTips(menuBar_));
    const auto connectCommand = [this](QAction* action, int id) {
        menuItems_[id] = action;
        connect(action, &QAction::triggered, this, [this, id] { Command(id); });
    };
    for (const MenuBarEntry& entry : menu.entries) {
        if (!entry.IsPopup()) {
            QAction* action = menuBar_->addAction(ToQString(entry.title));
            connectCommand(action, entry.id);
            barEntries_.push_back(action);
            popups_.push_back(nullptr);
            continue;
        }
        QMenu* popup = menuBar_->addMenu(ToQString(entry.title));
        for (const MenuItemSpec& item : entry.items) {
            if (item.separator) {
                popup->addSeparator();
            } else {
                connectCommand(popup->addAction(ToQString(item.text)), item.id);
            }
        }
        barEntries_.push_back(popup->menuAction());
        popups_.push_back(popup);
    }
}

void DialogWindow::ConnectNotifications(const Control& control) {
    if (control.id == -1) {
        return;
    }
    const int id = control.id;
    if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
        connect(button, &QAbstractButton::clicked, this, [this, id] { Command(id); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control.widget)) {
        connect(edit, &QLineEdit::textChanged, this,
                [this, id] { Dispatch(id, Notification::TextChanged); });
    } else if (auto* combo = qobject_cast<QComboBox*>(control.widget)) {
        connect(combo, &QComboBox::activated, this,
                [this, id] { Dispatch(id, Notification::SelChange); });
        if (auto* dropDown = dynamic_cast<DropDownCombo*>(combo)) {
            dropDown->beforeDropDown = [this, id] { Dispatch(id, Notification::ListOpening); };
        }
    }
}

const DialogWindow::Control* DialogWindow::Find(int id, const char* operation) const {
    const auto found = indexById_.find(id);
    if (found == indexById_.end()) {
        qWarning("%s: no control %d in \"%s\"", operation, id, qUtf8Printable(windowTitle()));
        return nullptr;
    }
    return &controls_[found->second];
}

QWidget* DialogWindow::Item(int id) const {
    const auto found = indexById_.find(id);
    return found == indexById_.end() ? nullptr : controls_[found->second].widget;
}

QWidget* DialogWindow::FocusableItem(int id) const {
    QWidget* widget = Item(id);
    return widget && widget->isEnabled() && widget->isVisible() &&
                   (widget->focusPolicy() & Qt::TabFocus) != 0
               ? widget
               : nullptr;
}

QWidget* DialogWindow::FocusedControl() const {
    QWidget* widget = focusWidget();
    const auto found = widget ? idByWidget_.find(widget) : idByWidget_.end();
    return found != idByWidget_.end() && FocusableItem(found->second) ? widget : nullptr;
}

void DialogWindow::KeepFocus(QWidget* focusBefore) {
    if (ended_ || !isVisible()) {
        return;
    }
    QWidget* now = FocusedControl();
    const auto firstWanted = [this](const std::vector<int>& wanted) -> QWidget* {
        for (const int id : wanted) {
            if (QWidget* widget = FocusableItem(id)) {
                return widget;
            }
        }
        return nullptr;
    };
    if (now != nullptr && now == focusPlaced_) {
        // Waiting where it was put: the control wanted may be offered now.
        if (QWidget* wanted = firstWanted(focusWanted_)) {
            wanted->setFocus(Qt::OtherFocusReason);
            focusPlaced_ = nullptr;
        }
        return;
    }
    // Within one message only the program moves the focus; unless the
    // handler gave it a place, it moved, or went, because the control that
    // held it was disabled.
    const bool lost = now == nullptr || (focusBefore != nullptr && now != focusBefore &&
                                         now != focusGiven_ && !focusBefore->isEnabled());
    if (!lost || focusBefore == nullptr || focusBefore->isEnabled()) {
        if (now != nullptr) {
            focusPlaced_ = nullptr;
        }
        return;
    }
    const auto found = idByWidget_.find(focusBefore);
    std::vector<int> wanted =
        found != idByWidget_.end() ? NextFocusAfter(found->second) : std::vector<int>{};
    // A control the focus only waited on passes on what was wanted before.
    if (focusBefore == focusPlaced_) {
        wanted.insert(wanted.end(), focusWanted_.begin(), focusWanted_.end());
    }
    if (QWidget* next = firstWanted(wanted)) {
        next->setFocus(Qt::OtherFocusReason);
        focusPlaced_ = nullptr;
        return;
    }
    // The next control in the Tab order, a button rather than a field: a
    // field left later is checked, and would speak up for nothing typed.
    for (const bool buttonsOnly : {true, false}) {
        for (QWidget* widget = focusBefore->nextInFocusChain(); widget && widget != focusBefore;
             widget = widget->nextInFocusChain()) {
            const auto control = idByWidget_.find(widget);
            if (control != idByWidget_.end() && FocusableItem(control->second) &&
                (!buttonsOnly || qobject_cast<QAbstractButton*>(widget) != nullptr)) {
                // Not as by Tab: a field's text is not selected to be typed over.
                widget->setFocus(Qt::OtherFocusReason);
                focusPlaced_ = widget;
                focusWanted_ = wanted;
                return;
            }
        }
    }
}

QWidget* DialogWindow::TabNeighbour(QWidget* from, bool forward) const {
    for (QWidget* widget = forward ? from->nextInFocusChain() : from->previousInFocusChain();
         widget && widget != from;
         widget = forward ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        const auto control = idByWidget_.find(widget);
        if (control != idByWidget_.end() && FocusableItem(control->second) &&
            (widget->focusPolicy() & Qt::TabFocus) != 0) {
            return widget;
        }
    }
    return nullptr;
}

void DialogWindow::FollowTab(QWidget* tabbedTo, QWidget* neighbourNow) {
    if (neighbourNow == nullptr || neighbourNow == tabbedTo) {
        return;
    }
    // Leaving the field offered a control the Tab had already passed over
    // (the next row of a table): the Tab goes there instead, once the focus
    // change is done, unless something else took the focus meanwhile.
    QPointer<QWidget> from(tabbedTo);
    QPointer<QWidget> to(neighbourNow);
    QMetaObject::invokeMethod(
        this,
        [this, from, to] {
            if (from && to && focusWidget() == from && to->isEnabled() && !MessageBoxOpen()) {
                to->setFocus(Qt::TabFocusReason);
            }
        },
        Qt::QueuedConnection);
}

QAction* DialogWindow::MenuItem(int id) const {
    const auto found = menuItems_.find(id);
    return found == menuItems_.end() ? nullptr : found->second;
}

std::string DialogWindow::GetItemText(int id) const {
    const Control* control = Find(id, "GetItemText");
    if (!control) {
        return {};
    }
    QWidget* widget = control->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text().toStdString();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return (label->buddy() ? PlainCaption(label->text()) : label->text()).toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return PlainCaption(button->text()).toStdString();
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return group->title().toStdString();
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        return combo->currentText().toStdString();
    }
    return {};
}

void DialogWindow::SetItemText(int id, const std::string& text) {
    const Control* control = Find(id, "SetItemText");
    if (!control) {
        return;
    }
    QWidget* widget = control->widget;
    const QString value = ToQString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Writing a field notifies even when the text stays the same, so a
        // write-back counts as a change like any other.
        if (edit->text() == value) {
            Dispatch(id, Notification::TextChanged);
        } else {
            edit->setText(value);
        }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(label->buddy() ? WithMnemonic(value, control->mnemonic, control->written)
                                      : value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(WithMnemonic(value, control->mnemonic, control->written));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->isEditable()) {
            combo->setEditText(value);
        }
    }
}

void DialogWindow::EnableItem(int id, bool enable) {
    const Control* control = Find(id, "EnableItem");
    if (!control) {
        return;
    }
    QWidget* widget = control->widget;
    if (!enable && widget->isEnabled() &&
        (focusWidget() == widget || widget->isAncestorOf(focusWidget()))) {
        // Qt would pass the focus on to the next control and select a
        // field's text there, so that the next key overwrote it. The window
        // keeps the focus instead.
        setFocus(Qt::OtherFocusReason);
    }
    widget->setEnabled(enable);
}

bool DialogWindow::IsItemEnabled(int id) const {
    const Control* control = Find(id, "IsItemEnabled");
    return control && control->widget->isEnabledTo(client_);
}

void DialogWindow::ShowItem(int id, bool show) {
    if (const Control* control = Find(id, "ShowItem")) {
        control->widget->setVisible(show);
    }
}

bool DialogWindow::IsItemVisible(int id) const {
    const Control* control = Find(id, "IsItemVisible");
    return control && control->widget->isVisibleTo(this);
}

void DialogWindow::CheckItem(int id, bool checked) {
    const Control* control = Find(id, "CheckItem");
    auto* button = control ? qobject_cast<QAbstractButton*>(control->widget) : nullptr;
    if (!button) {
        return;
    }
    const auto group = radioGroupById_.find(id);
    if (checked || group == radioGroupById_.end()) {
        button->setChecked(checked);
        return;
    }
    // An exclusive group refuses to clear its checked button; a group may
    // well show no choice at all.
    group->second->setExclusive(false);
    button->setChecked(false);
    group->second->setExclusive(true);
}

bool DialogWindow::IsItemChecked(int id) const {
    const Control* control = Find(id, "IsItemChecked");
    auto* button = control ? qobject_cast<QAbstractButton*>(control->widget) : nullptr;
    return button && button->isChecked();
}

bool DialogWindow::ItemHasFocus(int id) const {
    const Control* control = Find(id, "ItemHasFocus");
    return control && control->widget->hasFocus();
}

void DialogWindow::SetFocusTo(int id) {
    if (const Control* control = Find(id, "SetFocusTo")) {
        control->widget->setFocus(Qt::OtherFocusReason);
        focusGiven_ = control->widget;
    }
}

void DialogWindow::ComboResetContent(int id) {
    const Control* control = Find(id, "ComboResetContent");
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        combo->clear();
    }
}

void DialogWindow::ComboAddString(int id, const std::string& text) {
    const Control* control = Find(id, "ComboAddString");
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        combo->addItem(ToQString(text));
    }
}

void DialogWindow::ComboSetItemTip(int id, int index, const std::string& tip) {
    const Control* control = Find(id, "ComboSetItemTip");
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        combo->setItemData(index, ToQString(tip), Qt::ToolTipRole);
        if (index == combo->currentIndex()) {
            combo->setToolTip(ToQString(tip));
        }
    }
}

void DialogWindow::ComboSetCurSel(int id, int index) {
    const Control* control = Find(id, "ComboSetCurSel");
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

int DialogWindow::ComboGetCurSel(int id) const {
    const Control* control = Find(id, "ComboGetCurSel");
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo ? combo->currentIndex() : -1;
}

void DialogWindow::SetItemColours(int id, Rgb background, Rgb text) {
    const Control* control = Find(id, "SetItemColours");
    if (!control) {
        return;
    }
    QWidget* widget = control->widget;
    QPalette palette = widget->palette();
    if (IsTextField(control->kind)) {
        palette.setColor(QPalette::Base, ToQColor(background));
        palette.setColor(QPalette::Text, ToQColor(text));
    } else {
        palette.setColor(QPalette::Window, ToQColor(background));
        palette.setColor(QPalette::WindowText, ToQColor(text));
        palette.setColor(QPalette::Button, ToQColor(background));
        palette.setColor(QPalette::ButtonText, ToQColor(text));
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(palette);
}

void DialogWindow::SetItemDescription(int id, const std::string& description) {
    if (const Control* control = Find(id, "SetItemDescription")) {
        control->widget->setAccessibleDescription(ToQString(description));
    }
}

void DialogWindow::SetItemShowsHint(int id, bool showsHint) {
    if (const Control* control = Find(id, "SetItemShowsHint")) {
        if (showsHint) {
            fieldsShowingHints_.insert(control->widget);
        } else {
            fieldsShowingHints_.erase(control->widget);
        }
    }
}

void DialogWindow::ResetItemColours(int id) {
    if (const Control* control = Find(id, "ResetItemColours")) {
        control->widget->setPalette(QPalette());
        control->widget->setAutoFillBackground(control->autoFillBeforeColours);
    }
}

void DialogWindow::SetTimer(int timerId, int intervalMs) {
    KillTimer(timerId);
    const int qtTimer = startTimer(std::max(intervalMs, 0));
    qtTimerByNumber_[timerId] = qtTimer;
    numberByQtTimer_[qtTimer] = timerId;
    intervalByNumber_[timerId] = intervalMs;
}

void DialogWindow::KillTimer(int timerId) {
    const auto found = qtTimerByNumber_.find(timerId);
    if (found == qtTimerByNumber_.end()) {
        return;
    }
    killTimer(found->second);
    numberByQtTimer_.erase(found->second);
    qtTimerByNumber_.erase(found);
    intervalByNumber_.erase(timerId);
}

int DialogWindow::TimerIntervalMs(int timerId) const {
    const auto found = intervalByNumber_.find(timerId);
    return found == intervalByNumber_.end() ? 0 : found->second;
}

bool DialogWindow::IsTimerRunning(int timerId) const {
    return qtTimerByNumber_.count(timerId) != 0;
}

bool DialogWindow::FireTimer(int timerId) {
    if (!IsTimerRunning(timerId)) {
        return false;
    }
    DeliverTimer(timerId);
    return true;
}

void DialogWindow::timerEvent(QTimerEvent* event) {
    const auto found = numberByQtTimer_.find(event->timerId());
    if (found == numberByQtTimer_.end()) {
        QDialog::timerEvent(event);
        return;
    }
    DeliverTimer(found->second);
}

void DialogWindow::DeliverTimer(int timerId) {
    if (!Dispatch(timerId, Notification::Timer)) {
        Deliver([&] { OnTimer(timerId); });
    }
}

void DialogWindow::EnableMenuItemByPosition(int popup, int position, bool enable) {
    if (popup < 0 || popup >= static_cast<int>(popups_.size()) || !popups_[popup]) {
        return;
    }
    const QList<QAction*> actions = popups_[popup]->actions();
    if (position >= 0 && position < actions.size()) {
        actions[position]->setEnabled(enable);
    }
}

bool DialogWindow::IsMenuItemEnabledByPosition(int popup, int position) const {
    if (popup < 0 || popup >= static_cast<int>(popups_.size()) || !popups_[popup]) {
        return false;
    }
    const QList<QAction*> actions = popups_[popup]->actions();
    return position >= 0 && position < actions.size() && actions[position]->isEnabled();
}

void DialogWindow::EnableMenuBarItem(int position, bool enable) {
    if (position >= 0 && position < static_cast<int>(barEntries_.size())) {
        barEntries_[position]->setEnabled(enable);
    }
}

void DialogWindow::SetMenuItemReason(int popup, int position, const std::string& why) {
    QAction* action = nullptr;
    if (popup < 0) {
        if (position >= 0 && position < static_cast<int>(barEntries_.size())) {
            action = barEntries_[position];
        }
    } else if (popup < static_cast<int>(popups_.size()) && popups_[popup]) {
        popups_[popup]->setToolTipsVisible(true);
        const QList<QAction*> actions = popups_[popup]->actions();
        if (position >= 0 && position < actions.size()) {
            action = actions[position];
        }
    }
    if (action) {
        const QString text = QString::fromStdString(why);
        // An empty tip falls back to the entry's own text.
        action->setToolTip(text.isEmpty() ? action->text().remove('&') : text);
        action->setStatusTip(text);
    }
}

bool DialogWindow::IsMenuBarItemEnabled(int position) const {
    return position >= 0 && position < static_cast<int>(barEntries_.size()) &&
           barEntries_[position]->isEnabled();
}

void DialogWindow::DrawMenuBar() {
    if (menuBar_) {
        menuBar_->update();
    }
}

int DialogWindow::MessageBox(const std::string& text, const std::string& caption, Icon icon,
                             Buttons buttons) {
    return ShowMessageBox(this, text, caption, icon, buttons);
}

void DialogWindow::SetMessageMap(std::vector<MessageEntry> entries) {
    messageMap_ = std::move(entries);
}

void DialogWindow::AddMessageEntry(MessageEntry entry) {
    messageMap_.push_back(std::move(entry));
}

bool DialogWindow::Dispatch(int id, Notification what) {
    for (const MessageEntry& entry : messageMap_) {
        if (entry.id == id && entry.what == what) {
            // The handler may replace the map it came from.
            const std::function<void()> handler = entry.handler;
            Deliver(handler);
            return true;
        }
    }
    return false;
}

void DialogWindow::Command(int id) {
    if (Dispatch(id, Notification::Clicked)) {
        return;
    }
    if (id == IdOk) {
        Deliver([this] { OnOK(); });
    } else if (id == IdCancel) {
        Deliver([this] { OnCancel(CloseReason::CancelButton); });
    }
}

void DialogWindow::OnOK() {
    EndDialog(IdOk);
}

void DialogWindow::OnCancel(CloseReason /*reason*/) {
    EndDialog(IdCancel);
}

bool DialogWindow::IsEnterKey(int qtKey) {
    return qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter;
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // A key the focused control ignores travels on to its parents; only
        // its first delivery, to the focused control, counts as the key-down.
        QWidget* target = focusWidget() ? focusWidget() : this;
        if (watched == target) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Typing over a range hint starts a new value; it never becomes
            // part of the hint ("0.2~999.97").
            if (fieldsShowingHints_.count(watched) != 0 && !key->text().isEmpty() &&
                key->text().front().isPrint()) {
                fieldsShowingHints_.erase(watched);
                static_cast<QLineEdit*>(watched)->clear();
            }
            // A key of the operator's: the focus is theirs to place now.
            focusPlaced_ = nullptr;
            PreTranslateKeyDown(key->key());
        }
    } else if (event->type() == QEvent::ReadOnlyChange) {
        if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && idByWidget_.count(edit)) {
            FollowReadOnly(edit);
        }
    } else if (event->type() == QEvent::FocusOut) {
        const auto found = idByWidget_.find(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Opening a menu does not take the focus from a field.
        if (found != idByWidget_.end() && reason != Qt::PopupFocusReason &&
            qobject_cast<QLineEdit*>(watched)) {
            auto* left = static_cast<QWidget*>(watched);
            const bool byTab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
            const bool forward = reason == Qt::TabFocusReason;
            QWidget* tabbedTo = byTab ? TabNeighbour(left, forward) : nullptr;
            Dispatch(found->second, Notification::KillFocus);
            if (byTab) {
                FollowTab(tabbedTo, TabNeighbour(left, forward));
            }
        }
    }
    return false;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && IsEnterKey(event->key())) {
        PressEnter();
        return;
    }
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        Deliver([this] { OnCancel(CloseReason::EscapeKey); });
        return;
    }
    // F10 opens the menu, as on every desktop; a window without one lets
    // the key pass.
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_F10 && OpenMenu()) {
        return;
    }
    QDialog::keyPressEvent(event);
}

bool DialogWindow::OpenMenu() {
    for (std::size_t position = 0; position < barEntries_.size(); ++position) {
        QAction* entry = barEntries_[position];
        if (popups_[position] && entry->isEnabled() && entry->isVisible()) {
            menuBar_->setActiveAction(entry);
            return true;
        }
    }
    return false;
}

void DialogWindow::PressEnter() {
    if (const auto focused = idByWidget_.find(focusWidget()); focused != idByWidget_.end()) {
        if (const std::optional<int> button = ButtonForEnter(focused->second)) {
            if (auto* pressed = qobject_cast<QPushButton*>(Item(*button));
                pressed && pressed->isEnabled()) {
                pressed->click();
            }
            return;
        }
    }
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
        if (focused->isEnabled()) {
            focused->click();
        }
        return;
    }
    for (const Control& control : controls_) {
        if (control.kind == ControlKind::PushButton && (control.style & DefaultButton)) {
            if (control.widget->isEnabled() && control.widget->isVisibleTo(this)) {
                static_cast<QPushButton*>(control.widget)->click();
            }
            return;
        }
    }
    Deliver([this] { OnOK(); });
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The window ends only through EndDialog.
    event->ignore();
    if (!ended_) {
        Deliver([this] { OnCancel(CloseReason::CloseBox); });
    }
}

void DialogWindow::done(int result) {
    EndDialog(result);
}

int DialogWindow::DoModal() {
    ended_ = false;
    OnInitDialog();
    if (!ended_) {
        if (parentWidget()) {
            setWindowModality(Qt::ApplicationModal);
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // A window of its own opens in the middle of the screen; one with
            // a parent is centred over it by Qt.
            move(screen->availableGeometry().center() - rect().center());
        }
        show();
        activateWindow();
    }
    while (!ended_) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // deleteLater() from code run by this loop itself, outside any event.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RunIdle();
    }
    for (const auto& [qtTimer, number] : numberByQtTimer_) {
        killTimer(qtTimer);
    }
    numberByQtTimer_.clear();
    qtTimerByNumber_.clear();
    return result_;
}

void DialogWindow::EndDialog(int result) {
    result_ = result;
    ended_ = true;
    hide();
}

void DialogWindow::RunIdle() {
    if (!ended_) {
        Deliver([this] { OnIdle(); });
    }
}

void DialogWindow::PumpMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RunIdle();
}

bool DialogWindow::PumpOneMessage() {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return !ended_;
}

bool DialogWindow::ShowAndActivate() {
    show();
    activateWindow();
    // Activation comes back from the window system as an event of its own.
    for (int turn = 0; turn < 50 && !isActiveWindow(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return isActiveWindow();
}

void DialogWindow::SetWaitCursor(bool wait) {
    if (wait == waitCursor_) {
        return;
    }
    waitCursor_ = wait;
    if (!wait) {
        for (const auto& [widget, cursor] : savedCursors_) {
            if (!widget) {
                continue;
            }
            if (cursor) {
                widget->setCursor(*cursor);
            } else {
                widget->unsetCursor();
            }
        }
        savedCursors_.clear();
        return;
    }
    // Controls with a cursor of their own (an edit's text cursor) would show
    // it over the hourglass unless they take the wait cursor too.
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.prepend(this);
    for (QWidget* widget : widgets) {
        if (widget->window() != this) {
            continue;
        }
        savedCursors_.emplace_back(widget, widget->testAttribute(Qt::WA_SetCursor)
                                               ? std::optional<QCursor>(widget->cursor())
                                               : std::nullopt);
        widget->setCursor(Qt::WaitCursor);
    }
}

void DialogWindow::SetItemFont(int id, const std::string& face, int pixelHeight, int weight) {
    const Control* control = Find(id, "SetItemFont");
    if (!control) {
        return;
    }
    QFont font = control->widget->font();
    if (QFontDatabase::hasFamily(ToQString(face))) {
        font.setFamily(ToQString(face));
        font.setWeight(static_cast<QFont::Weight>(weight));
    } else {
        font.setFamily(QApplication::font().family());
        font.setWeight(QFont::Bold);
    }
    control->widget->setFont(FontForCellHeight(font, pixelHeight));
}

void DialogWindow::AddStatusLine(int id) {
    auto* line = new QLabel(client_);
    line->setTextFormat(Qt::PlainText);
    // Set off from the controls above by a line, as a status bar is.
    line->setStyleSheet(QStringLiteral("QLabel { border-top: 1px solid palette(mid); }"));
    const int margin = MulDivRounded(kStatusMarginDu, baseUnits_.x, 4);
    line->setContentsMargins(margin, 0, margin, 0);
    const int height = line->fontMetrics().height() + 2 * margin;
    const int top = client_->height();
    line->setGeometry(0, top, client_->width(), height);
    client_->resize(client_->width(), top + height);
    setFixedSize(width(), this->height() + height);
    statusLines_.push_back(line);
    indexById_[id] = controls_.size();
    idByWidget_[line] = id;
    controls_.push_back({id, ControlKind::Static, StyleNone, line, false, QChar(), QString()});
}

void DialogWindow::AllowEnlarging() {
    enlargedFrom_ = size();
    setMinimumSize(size());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!enlargedFrom_ || client_ == nullptr) {
        return;
    }
    const int menuHeight = menuBar_ ? menuBar_->height() : 0;
    if (menuBar_) {
        menuBar_->resize(width(), menuHeight);
    }
    client_->resize(width(), height() - menuHeight);
    int bottom = client_->height();
    for (auto line = statusLines_.rbegin(); line != statusLines_.rend(); ++line) {
        bottom -= (*line)->height();
        (*line)->setGeometry(0, bottom, width(), (*line)->height());
    }
    ControlsResized((size() - *enlargedFrom_).expandedTo(QSize(0, 0)));
}

void DialogWindow::SetIcon(const QIcon& icon) {
    setWindowIcon(icon);
}

void EndAllWindows(int result) {
    SetMessageBoxResponder(
        [](const MessageBoxCall& call) { return ClosedBoxAnswer(call.buttons); });
    SetFileDialogResponder([](const FileDialogCall&) { return std::optional<std::string>(); });
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<DialogWindow*>(widget)) {
            window->EndDialog(result);
        } else if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    }
}

}  // namespace haldra::ui
