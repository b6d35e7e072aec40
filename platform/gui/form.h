// The dialog model: a form with its controls (form-resource names, captions,
// positions, states) and handlers. Applets build and change only this; a
// back end (a real window, or the headless one of the tests) shows it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::gui {

enum class ControlKind { Label, Button, Shape, Panel, ProgressBar, Timer, CheckBox, RadioButton, GroupBox };

// "label", "button", ... as window texts name the kinds.
const char* KindName(ControlKind kind);

// Left, top, width, height in pixels; inside the parent panel or group box
// for a control that has one.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Bounds&) const = default;
};

// Colours as 0xRRGGBB.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLime = 0x00FF00;
constexpr uint32_t kButtonFace = 0xC0C0C0;

// Virtual-key codes (what a key-down handler receives).
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkControl = 0x11;
constexpr uint16_t kVkMenu = 0x12;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkSpace = 0x20;
constexpr uint16_t kVkF1 = 0x70;
constexpr uint16_t kVkF6 = 0x75;
constexpr uint16_t kVkF7 = 0x76;
constexpr uint16_t kVkF8 = 0x77;

// Shift state of a key press (bits).
constexpr uint32_t kShiftKey = 1;
constexpr uint32_t kAltKey = 2;
constexpr uint32_t kCtrlKey = 4;

// The one button of a message box.
constexpr char kMessageOkCaption[] = "OK";

using Handler = std::function<void()>;
using KeyHandler = std::function<void(uint16_t key, uint32_t shift)>;

class Form;

class Control {
 public:
  Control(Form* form, ControlKind kind, std::string name, std::string caption, Bounds bounds,
          Control* parent);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& Name() const { return name_; }
  ControlKind Kind() const { return kind_; }
  Control* Parent() const { return parent_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  const Bounds& GetBounds() const { return bounds_; }
  void SetBounds(const Bounds& bounds);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // A timer runs while enabled.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Setting a radio button clears the other radio buttons of its parent.
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

  // Appearance, set while the form is built.
  bool Bold() const { return bold_; }
  void SetBold(bool bold);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool wrap);
  // Sized to its caption by the back end (which then sets the bounds).
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  uint32_t Color() const { return color_; }  // background of shapes and panels
  void SetColor(uint32_t rgb);
  uint32_t FontColor() const { return fontColor_; }
  void SetFontColor(uint32_t rgb);
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order) { tabOrder_ = order; }
  // Buttons, check boxes and radio buttons take the keyboard focus.
  bool CanFocus() const;

  // Progress bar.
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Position() const { return position_; }
  void SetPosition(int position);
  uint32_t BarColor() const { return barColor_; }
  void SetBarColor(uint32_t rgb);

  // Timer.
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);

  Handler OnClick;
  KeyHandler OnKeyDown;
  Handler OnTimer;

 private:
  void Changed();
  // Tells the listener only of a real change, so a back end that writes a
  // measured size back does not loop.
  template <typename T>
  void Set(T& member, const T& value) {
    if (member == value) return;
    member = value;
    Changed();
  }

  Form* form_;
  ControlKind kind_;
  std::string name_;
  std::string caption_;
  Bounds bounds_;
  Control* parent_;
  bool visible_ = true;
  bool enabled_ = true;
  bool checked_ = false;
  bool bold_ = false;
  bool wordWrap_ = false;
  bool autoSize_ = false;
  uint32_t color_ = kWhite;
  uint32_t fontColor_ = kBlack;
  int tabOrder_ = 0;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  uint32_t barColor_ = 0x000080;
  uint32_t interval_ = 1000;
};

// Keyboard order: a control inside a group box follows the group's place in
// the form's tab order, then its own inside the group.
bool TabsBefore(const Control* a, const Control* b);

class Form {
 public:
  Form(std::string name, std::string caption, int clientWidth, int clientHeight);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  uint32_t Color() const { return color_; }
  void SetColor(uint32_t rgb) { color_ = rgb; }
  // The font of every control, as the form resource gives it.
  const std::string& FontName() const { return fontName_; }
  int FontPoints() const { return fontPoints_; }
  void SetFont(const std::string& name, int points);

  // Adds a control in form-resource order; names are unique.
  Control& Add(ControlKind kind, const std::string& name, const std::string& caption,
               Bounds bounds, Control* parent = nullptr);
  Control* Find(const std::string& name) const;
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }

  Handler OnShow;
  Handler OnClose;
  KeyHandler OnKeyDown;

  // The one listener of changes (the application): called after a control
  // (or, with nullptr, the form itself) has changed.
  void SetObserver(std::function<void(const Control*)> observer) { observer_ = std::move(observer); }
  void Changed(const Control* control) const;

 private:
  std::string name_;
  std::string caption_;
  int clientWidth_;
  int clientHeight_;
  uint32_t color_ = kButtonFace;
  std::string fontName_ = "MS Sans Serif";
  int fontPoints_ = 8;
  std::vector<std::unique_ptr<Control>> controls_;
  std::function<void(const Control*)> observer_;
};

}  // namespace plat::gui
