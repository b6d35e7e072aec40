// The dialog model: every change of a control is told to the form's listener.
#include "platform/gui/form.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace plat::gui {

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label: return "label";
    case ControlKind::Button: return "button";
    case ControlKind::Shape: return "shape";
    case ControlKind::Panel: return "panel";
    case ControlKind::ProgressBar: return "progressbar";
    case ControlKind::Timer: return "timer";
    case ControlKind::CheckBox: return "checkbox";
    case ControlKind::RadioButton: return "radiobutton";
    case ControlKind::GroupBox: return "groupbox";
  }
  // Reached only for a value outside the listed kinds.
  return "control";
}

Control::Control(Form* form, ControlKind kind, std::string name, std::string caption,
                 Bounds bounds, Control* parent)
    : form_(form),
      kind_(kind),
      name_(std::move(name)),
      caption_(std::move(caption)),
      bounds_(bounds),
      parent_(parent) {
  // Labels start with a black background instead of the white every other kind starts with.
  if (kind == ControlKind::Label) color_ = kBlack;
}

// Every change of any control reaches the form's one observer through here.
void Control::Changed() { form_->Changed(this); }

void Control::SetCaption(const std::string& caption) { Set(caption_, caption); }
void Control::SetBounds(const Bounds& bounds) { Set(bounds_, bounds); }
void Control::SetVisible(bool visible) { Set(visible_, visible); }
void Control::SetEnabled(bool enabled) { Set(enabled_, enabled); }
void Control::SetBold(bool bold) { Set(bold_, bold); }
void Control::SetWordWrap(bool wrap) { Set(wordWrap_, wrap); }
void Control::SetAutoSize(bool autoSize) { Set(autoSize_, autoSize); }
void Control::SetColor(uint32_t rgb) { Set(color_, rgb); }
void Control::SetFontColor(uint32_t rgb) { Set(fontColor_, rgb); }
void Control::SetPosition(int position) { Set(position_, position); }
void Control::SetBarColor(uint32_t rgb) { Set(barColor_, rgb); }
void Control::SetInterval(uint32_t ms) { Set(interval_, ms); }

void Control::SetChecked(bool checked) {
  // Setting the current state again changes nothing and tells no one.
  if (checked_ == checked) return;
  checked_ = checked;
  if (checked && kind_ == ControlKind::RadioButton) {
    for (const auto& other : form_->Controls()) {
      // Only radio buttons with the same parent form a group; those with no parent form one group
      // of the form's own.
      if (other.get() != this && other->kind_ == ControlKind::RadioButton &&
          other->parent_ == parent_ && other->checked_) {
        // Each cleared button is reported before the one just set, so the listener sees the old
        // choice go first.
        other->checked_ = false;
        other->Changed();
      }
    }
  }
  Changed();
}

void Control::SetRange(int min, int max) {
  // Both bounds change together with one notification, so the listener never sees a half-set
  // range.
  if (min_ == min && max_ == max) return;
  min_ = min;
  max_ = max;
  Changed();
}

bool Control::CanFocus() const {
  return kind_ == ControlKind::Button || kind_ == ControlKind::CheckBox ||
         kind_ == ControlKind::RadioButton;
}

bool TabsBefore(const Control* a, const Control* b) {
  // The tab orders from the outermost group down to the control.
  auto path = [](const Control* c) {
    std::vector<int> orders;
    // Orders are inserted at the front, so the path runs from the outermost group down: a control
    // with order 2 in a group with order 1 gives [1, 2].
    for (; c != nullptr; c = c->Parent()) orders.insert(orders.begin(), c->TabOrder());
    return orders;
  };
  // Vectors compare lexicographically: [1, 2] comes before [3], and a group [1] before its own
  // child [1, 0], being a shorter prefix.
  return path(a) < path(b);
}

Form::Form(std::string name, std::string caption, int clientWidth, int clientHeight)
    : name_(std::move(name)),
      caption_(std::move(caption)),
      clientWidth_(clientWidth),
      clientHeight_(clientHeight) {}

void Form::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  // nullptr tells the listener that the form itself, not a control, changed.
  Changed(nullptr);
}

// The font is not reported to the listener; it is meant to be set while the form is built.
void Form::SetFont(const std::string& name, int points) {
  fontName_ = name;
  fontPoints_ = points;
}

Control& Form::Add(ControlKind kind, const std::string& name, const std::string& caption,
                   Bounds bounds, Control* parent) {
  // A duplicate name throws before anything is added, so Find by name stays unambiguous.
  if (Find(name) != nullptr) throw std::logic_error("two controls named " + name);
  // Controls live behind unique_ptr, so references and pointers returned earlier stay valid as
  // more are added.
  controls_.push_back(std::make_unique<Control>(this, kind, name, caption, bounds, parent));
  return *controls_.back();
}

Control* Form::Find(const std::string& name) const {
  for (const auto& c : controls_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

void Form::Changed(const Control* control) const {
  // Without an observer, changes are simply not reported.
  if (observer_) observer_(control);
}

}  // namespace plat::gui
