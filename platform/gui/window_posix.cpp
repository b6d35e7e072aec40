// FLTK 1.3 realisation of a form: one widget per control, positions turned
// from parent-relative into window coordinates, key-down reported with
// virtual-key codes, timers as FLTK timeouts, message boxes of our own.
#include "platform/gui/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace plat::gui::native {
namespace {

constexpr Fl_Font kFont = FL_FREE_FONT;
constexpr Fl_Font kBoldFont = FL_FREE_FONT + 1;
constexpr int kScreenDpi = 96;
constexpr int kPointsPerInch = 72;
// FLTK insets a left-aligned label by this much on each side.
constexpr int kLabelInset = 3;

// Dialog fonts of the form resources and the installed face closest to each
// in size and width.
struct FontSubstitute {
  const char* resourceName;
  const char* face;
};
constexpr FontSubstitute kFontSubstitutes[] = {{"MS Sans Serif", "Liberation Sans"},
                                               {"MS Shell Dlg", "Liberation Sans"},
                                               {"Arial", "Liberation Sans"}};

int g_fontPixels = 10;

Fl_Color ToFl(uint32_t rgb) {
  return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8),
                      static_cast<uchar>(rgb));
}

// The mark of a radio button. FLTK's own fills the ring white and, when
// checked, puts a black dot in it that at dialog font size covers nearly
// all of the white: on a black form the checked button looked empty and the
// unchecked one filled. Ours is a hollow sunken ring (shadow above left,
// light below right, as on Windows, which shows on dark and light forms
// alike) with a dot in the colour FLTK passes: the selection colour (the
// caption's) when checked, else the button's own colour (its background),
// so an unchecked mark stays empty.
constexpr Fl_Boxtype kRadioMarkBox = FL_FREE_BOXTYPE;
constexpr uint32_t kMarkShadow = 0x808080;

void DrawRadioMark(int x, int y, int w, int h, Fl_Color dot) {
  fl_color(Fl::box_color(ToFl(kMarkShadow)));
  fl_arc(x, y, w, h, 45, 225);
  fl_color(Fl::box_color(ToFl(kWhite)));
  fl_arc(x, y, w, h, 225, 405);
  const int inset = (w + 1) / 3;
  fl_color(dot);
  fl_pie(x + inset, y + inset, w - 2 * inset, h - 2 * inset, 0, 360);
}

// FLTK draws '@' as the start of a symbol; a caption means the character.
std::string LabelText(const std::string& caption) {
  std::string out;
  for (char c : caption) {
    if (c == '\r') continue;  // CR LF is one line break on screen
    out += c;
    if (c == '@') out += '@';
  }
  return out;
}

void UseFontOf(const Form& form) {
  const char* face = form.FontName().c_str();
  for (const FontSubstitute& s : kFontSubstitutes) {
    if (form.FontName() == s.resourceName) face = s.face;
  }
  static std::string plain, bold;  // FLTK keeps the pointers
  plain = std::string(" ") + face;
  bold = std::string("B") + face;
  Fl::set_font(kFont, plain.c_str());
  Fl::set_font(kBoldFont, bold.c_str());
  // Whole pixels, rounded down: the substitute faces run wider than the
  // resource fonts, whose widths the control sizes were made for.
  g_fontPixels = form.FontPoints() * kScreenDpi / kPointsPerInch;
}

uint16_t VirtualKey(int flKey) {
  if (flKey >= FL_F + 1 && flKey <= FL_F + 24) return static_cast<uint16_t>(0x70 + flKey - FL_F - 1);
  if (flKey >= 'a' && flKey <= 'z') return static_cast<uint16_t>(flKey - 'a' + 'A');
  if ((flKey >= '0' && flKey <= '9') || flKey == ' ') return static_cast<uint16_t>(flKey);
  switch (flKey) {
    case FL_BackSpace: return kVkBack;
    case FL_Tab: return kVkTab;
    case FL_Enter:
    case FL_KP_Enter: return kVkReturn;
    case FL_Escape: return kVkEscape;
    case FL_Shift_L:
    case FL_Shift_R: return kVkShift;
    case FL_Control_L:
    case FL_Control_R: return kVkControl;
    case FL_Alt_L:
    case FL_Alt_R: return kVkMenu;
    case FL_Page_Up: return 0x21;
    case FL_Page_Down: return 0x22;
    case FL_End: return 0x23;
    case FL_Home: return 0x24;
    case FL_Left: return 0x25;
    case FL_Up: return 0x26;
    case FL_Right: return 0x27;
    case FL_Down: return 0x28;
    case FL_Insert: return 0x2D;
    case FL_Delete: return 0x2E;
    default: return 0;
  }
}

uint32_t ShiftState() {
  uint32_t s = 0;
  if (Fl::event_state(FL_SHIFT)) s |= kShiftKey;
  if (Fl::event_state(FL_ALT)) s |= kAltKey;
  if (Fl::event_state(FL_CTRL)) s |= kCtrlKey;
  return s;
}

}  // namespace

struct FormWindow::Impl {
  struct TimerSlot {
    Impl* impl;
    Control* control;
    bool scheduled = false;
    bool firing = false;
  };

  Form& form;
  Events events;
  Fl_Double_Window* window = nullptr;
  std::map<const Control*, Fl_Widget*> widgets;
  std::map<const Control*, std::unique_ptr<TimerSlot>> timers;
  bool building = true;
  bool checkFit = std::getenv("VOSTREL_GUI_CHECK_FIT") != nullptr;

  Impl(Form& f, Events e) : form(f), events(std::move(e)) {}

  Control* ControlOf(const Fl_Widget* w) const {
    for (const auto& [control, widget] : widgets) {
      if (widget == w) return const_cast<Control*>(control);
    }
    return nullptr;
  }

  // Window coordinates of a control whose bounds are parent-relative.
  void Origin(const Control* c, int* x, int* y) const {
    *x = 0;
    *y = 0;
    for (const Control* p = c->Parent(); p != nullptr; p = p->Parent()) {
      *x += p->GetBounds().left;
      *y += p->GetBounds().top;
    }
  }

  // What shows behind a control: a panel paints its own colour, while a
  // group box is only a frame over what is behind it.
  uint32_t BackgroundOf(const Control* c) const {
    for (const Control* p = c->Parent(); p != nullptr; p = p->Parent()) {
      if (p->Kind() != ControlKind::GroupBox) return p->Color();
    }
    return form.Color();
  }

  Fl_Widget* Create(Control* c);
  void Apply(Control* c);
  // Apply's steps: a timer's schedule, a widget's kind-specific look, and
  // the fit check of its caption.
  void ApplyTimer(Control* c);
  void ApplyLook(Control* c, Fl_Widget* w) const;
  static void CheckFit(Control* c, const std::string& text);
  void Place(Control* c);
  void Schedule(TimerSlot* slot);
  static void Clicked(Fl_Widget* w, void* data);
  static void TimerFired(void* data);
  static void CloseBox(Fl_Widget* w, void* data);
};

namespace {

std::vector<FormWindow::Impl*> g_forms;  // windows whose keys we report

int Dispatch(int event, Fl_Window* w) {
  if (event == FL_KEYBOARD && w != nullptr) {
    for (FormWindow::Impl* impl : g_forms) {
      if (impl->window != w) continue;
      const uint16_t key = VirtualKey(Fl::event_key());
      if (key != 0 && impl->events.keyDown) {
        impl->events.keyDown(impl->ControlOf(Fl::focus()), key, ShiftState());
      }
      break;
    }
  }
  // Every key is then left to the control's normal handling.
  return Fl::handle_(event, w);
}

}  // namespace

Fl_Widget* FormWindow::Impl::Create(Control* c) {
  const Bounds& b = c->GetBounds();
  Fl_Widget* w = nullptr;
  switch (c->Kind()) {
    case ControlKind::Label:
    case ControlKind::Shape: {
      auto* box = new Fl_Box(b.left, b.top, b.width, b.height);
      box->box(FL_FLAT_BOX);  // opaque: a label repaints cleanly when its text changes
      w = box;
      break;
    }
    case ControlKind::Button:
      w = new Fl_Button(b.left, b.top, b.width, b.height);
      break;
    case ControlKind::Panel: {
      auto* g = new Fl_Group(b.left, b.top, b.width, b.height);
      g->end();
      g->box(FL_FLAT_BOX);
      g->clip_children(1);  // a child larger than its panel is cut off at the panel
      g->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
      w = g;
      break;
    }
    case ControlKind::GroupBox: {
      auto* g = new Fl_Group(b.left, b.top, b.width, b.height);
      g->end();
      g->box(FL_ENGRAVED_FRAME);
      g->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
      w = g;
      break;
    }
    case ControlKind::ProgressBar: {
      auto* p = new Fl_Progress(b.left, b.top, b.width, b.height);
      p->box(FL_DOWN_BOX);
      w = p;
      break;
    }
    case ControlKind::CheckBox:
      w = new Fl_Check_Button(b.left, b.top, b.width, b.height);
      break;
    case ControlKind::RadioButton: {
      auto* r = new Fl_Round_Button(b.left, b.top, b.width, b.height);
      r->type(FL_RADIO_BUTTON);
      r->down_box(kRadioMarkBox);
      w = r;
      break;
    }
    case ControlKind::Timer:
      return nullptr;
  }
  w->labelfont(kFont);
  w->labelsize(g_fontPixels);
  w->callback(&Impl::Clicked, this);
  w->when(FL_WHEN_RELEASE);
  return w;
}

void FormWindow::Impl::Place(Control* c) {
  Fl_Widget* w = widgets[c];
  if (w == nullptr) return;
  int x, y;
  Origin(c, &x, &y);
  Bounds b = c->GetBounds();
  if (c->Kind() == ControlKind::Label && c->AutoSize()) {
    int tw = 0, th = 0;
    fl_font(c->Bold() ? kBoldFont : kFont, g_fontPixels);
    const std::string text = LabelText(c->Caption());
    fl_measure(text.c_str(), tw, th, 0);
    b.width = tw;
    b.height = std::max(th, fl_height());
    if (!building) c->SetBounds(b);  // the form resource keeps the sized bounds
  }
  x += b.left;
  y += b.top;
  int width = b.width;
  if (c->Kind() == ControlKind::Label) {
    // Keep the text where the resource puts it: FLTK draws it inset.
    x -= kLabelInset;
    width += 2 * kLabelInset;
  }
  if (w->x() != x || w->y() != y || w->w() != width || w->h() != b.height) {
    w->resize(x, y, width, b.height);
    if (window != nullptr) window->redraw();
  }
}

void FormWindow::Impl::ApplyTimer(Control* c) {
  auto& slot = timers[c];
  if (!slot) slot = std::make_unique<TimerSlot>(TimerSlot{this, c});
  if (slot->scheduled) {
    Fl::remove_timeout(&Impl::TimerFired, slot.get());
    slot->scheduled = false;
  }
  if (!slot->firing) Schedule(slot.get());
}

void FormWindow::Impl::ApplyLook(Control* c, Fl_Widget* w) const {
  w->labelfont(c->Bold() ? kBoldFont : kFont);
  switch (c->Kind()) {
    case ControlKind::Label:
      w->color(ToFl(BackgroundOf(c)));
      w->labelcolor(ToFl(c->FontColor()));
      w->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP |
               (c->WordWrap() ? FL_ALIGN_WRAP : 0));
      break;
    case ControlKind::Shape:
    case ControlKind::Panel:
      w->color(ToFl(c->Color()));
      break;
    case ControlKind::GroupBox:
      w->color(ToFl(BackgroundOf(c)));
      w->labelcolor(ToFl(c->FontColor()));
      break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
      w->color(ToFl(BackgroundOf(c)));
      w->labelcolor(ToFl(c->FontColor()));
      // A radio mark's dot: the caption's colour when checked (the colour
      // above is the unchecked one's).
      if (c->Kind() == ControlKind::RadioButton) w->selection_color(ToFl(c->FontColor()));
      static_cast<Fl_Button*>(w)->value(c->Checked() ? 1 : 0);
      break;
    case ControlKind::ProgressBar: {
      auto* p = static_cast<Fl_Progress*>(w);
      p->minimum(static_cast<float>(c->Min()));
      p->maximum(static_cast<float>(c->Max()));
      p->value(static_cast<float>(c->Position()));
      p->selection_color(ToFl(c->BarColor()));
      p->color(ToFl(kButtonFace));
      break;
    }
    default:
      break;
  }
}

void FormWindow::Impl::CheckFit(Control* c, const std::string& text) {
  if (c->Kind() == ControlKind::Shape || c->Kind() == ControlKind::ProgressBar || text.empty() ||
      c->AutoSize()) {
    return;
  }
  int tw = c->WordWrap() ? c->GetBounds().width : 0, th = 0;
  fl_font(c->Bold() ? kBoldFont : kFont, g_fontPixels);
  fl_measure(text.c_str(), tw, th, 0);
  int room = c->GetBounds().width;
  if (c->Kind() == ControlKind::Button) room -= 4;  // the button's frame
  if (c->Kind() == ControlKind::CheckBox || c->Kind() == ControlKind::RadioButton) room -= 20;
  if (tw > room || th > c->GetBounds().height) {
    std::fprintf(stderr, "window text check: caption of %s does not fit: %dx%d for %dx%d\n",
                 c->Name().c_str(), tw, th, room, c->GetBounds().height);
  }
}

void FormWindow::Impl::Apply(Control* c) {
  if (c->Kind() == ControlKind::Timer) {
    ApplyTimer(c);
    return;
  }
  Fl_Widget* w = widgets[c];
  if (w == nullptr) return;
  // A group's caption sits a few pixels in from its frame, as on Windows, so
  // a group that starts left of the window still shows it whole.
  const std::string text = (c->Kind() == ControlKind::GroupBox && !c->Caption().empty() ? "   " : "") +
                           LabelText(c->Caption());
  if (c->Kind() != ControlKind::Shape && c->Kind() != ControlKind::ProgressBar &&
      (w->label() == nullptr || text != w->label())) {
    w->copy_label(text.c_str());
  }
  ApplyLook(c, w);
  if (c->Enabled()) {
    w->activate();
  } else {
    w->deactivate();
  }
  if (c->Visible() && !w->visible()) w->show();
  if (!c->Visible() && w->visible()) w->hide();
  Place(c);
  w->redraw();
  // A progress bar shows its new position at once, even while the window's
  // thread is busy waiting; everything else waits for the next pass.
  if (c->Kind() == ControlKind::ProgressBar && !building) Fl::flush();
  if (checkFit) CheckFit(c, text);
}

void FormWindow::Impl::Schedule(TimerSlot* slot) {
  if (slot->control->Enabled() && slot->control->Interval() > 0) {
    Fl::add_timeout(slot->control->Interval() / 1000.0, &Impl::TimerFired, slot);
    slot->scheduled = true;
  }
}

void FormWindow::Impl::TimerFired(void* data) {
  auto* slot = static_cast<TimerSlot*>(data);
  slot->scheduled = false;
  slot->firing = true;
  if (slot->impl->events.timer) slot->impl->events.timer(*slot->control);
  slot->firing = false;
  // The next tick counts from the end of this one: ticks never queue up.
  if (!slot->scheduled) slot->impl->Schedule(slot);
}

void FormWindow::Impl::Clicked(Fl_Widget* w, void* data) {
  auto* impl = static_cast<Impl*>(data);
  Control* c = impl->ControlOf(w);
  if (c == nullptr) return;
  if (c->Kind() == ControlKind::CheckBox || c->Kind() == ControlKind::RadioButton) {
    c->SetChecked(static_cast<Fl_Button*>(w)->value() != 0);
  }
  if (impl->events.click) impl->events.click(*c);
}

void FormWindow::Impl::CloseBox(Fl_Widget*, void* data) {
  auto* impl = static_cast<Impl*>(data);
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;  // Esc keeps the window
  if (impl->events.closeBox) impl->events.closeBox();
}

bool OpenDisplay(std::string* reason) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    if (reason) *reason = "no display; set DISPLAY or run under xvfb-run";
    return false;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    if (reason) *reason = std::string("no display (cannot reach ") + name + "); set DISPLAY or run under xvfb-run";
    return false;
  }
  fl_open_display(d);
  Fl::set_boxtype(kRadioMarkBox, &DrawRadioMark, 0, 0, 0, 0);
  Fl::event_dispatch(&Dispatch);
  return true;
}

void WaitForEvents() { Fl::wait(1.0); }

void CheckEvents() { Fl::check(); }

FormWindow::FormWindow(Form& form, Events events)
    : impl_(std::make_unique<Impl>(form, std::move(events))) {
  Impl& m = *impl_;
  UseFontOf(form);
  Fl_Group::current(nullptr);  // widgets go where we add them
  m.window = new Fl_Double_Window(form.ClientWidth(), form.ClientHeight());
  m.window->end();
  m.window->color(ToFl(form.Color()));
  m.window->size_range(form.ClientWidth(), form.ClientHeight(), form.ClientWidth(),
                       form.ClientHeight());
  m.window->callback(&Impl::CloseBox, impl_.get());
  m.window->copy_label(form.Caption().c_str());

  for (const auto& c : form.Controls()) m.widgets[c.get()] = m.Create(c.get());
  // Children go into their panel or group box; FLTK wants window coordinates.
  for (const auto& c : form.Controls()) {
    Fl_Widget* w = m.widgets[c.get()];
    if (w == nullptr) continue;
    Fl_Group* parent = m.window;
    if (c->Parent() != nullptr && m.widgets[c->Parent()] != nullptr) {
      parent = m.widgets[c->Parent()]->as_group();
    }
    parent->add(w);
  }
  // Keyboard navigation follows the tab order.
  std::vector<Control*> focusable;
  for (const auto& c : form.Controls()) {
    if (c->CanFocus() && m.widgets[c.get()] != nullptr) focusable.push_back(c.get());
  }
  std::stable_sort(focusable.begin(), focusable.end(), TabsBefore);
  for (Control* c : focusable) {
    Fl_Widget* w = m.widgets[c];
    w->parent()->add(w);  // moves it to the end of its group
  }
  for (const auto& c : form.Controls()) m.Apply(c.get());
  m.building = false;
  for (const auto& c : form.Controls()) {
    if (c->AutoSize()) m.Place(c.get());  // writes the sized bounds back
  }
  g_forms.push_back(impl_.get());
}

FormWindow::~FormWindow() {
  Impl& m = *impl_;
  g_forms.erase(std::remove(g_forms.begin(), g_forms.end(), impl_.get()), g_forms.end());
  for (auto& [control, slot] : m.timers) Fl::remove_timeout(&Impl::TimerFired, slot.get());
  m.window->hide();
  delete m.window;
  Fl::check();  // let the server see the window go
}

void FormWindow::Show() {
  Impl& m = *impl_;
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  m.window->position(sx + (sw - m.window->w()) / 2, sy + (sh - m.window->h()) / 2);
  m.window->show();
  std::vector<Control*> focusable;
  for (const auto& c : m.form.Controls()) {
    if (c->CanFocus() && c->Visible() && c->Enabled()) focusable.push_back(c.get());
  }
  std::stable_sort(focusable.begin(), focusable.end(), TabsBefore);
  if (!focusable.empty()) m.widgets[focusable.front()]->take_focus();
}

bool FormWindow::Shown() const { return impl_->window->shown() != 0; }

void FormWindow::Update(const Control* control) {
  Impl& m = *impl_;
  if (m.building) return;
  if (control == nullptr) {
    m.window->copy_label(m.form.Caption().c_str());
    return;
  }
  m.Apply(const_cast<Control*>(control));
}

void ShowMessageBox(const std::string& title, const std::string& text,
                const std::function<void(const MessageLayout&)>& shown) {
  constexpr int kMargin = 16;
  constexpr int kWrapWidth = 420;
  constexpr int kMinTextWidth = 120;
  constexpr int kButtonWidth = 75;
  constexpr int kButtonHeight = 25;

  const std::string label = LabelText(text);
  fl_font(kFont, g_fontPixels);
  int tw = 0, th = 0;
  fl_measure(label.c_str(), tw, th, 0);
  if (tw > kWrapWidth) {
    tw = kWrapWidth;
    th = 0;
    fl_measure(label.c_str(), tw, th, 0);
  }
  tw = std::max(tw, kMinTextWidth);
  th = std::max(th, fl_height());

  MessageLayout layout;
  layout.width = tw + 2 * kMargin;
  layout.height = kMargin + th + kMargin + kButtonHeight + kMargin / 2 + 4;
  layout.ok = Bounds{(layout.width - kButtonWidth) / 2, kMargin + th + kMargin, kButtonWidth,
                     kButtonHeight};

  Fl_Group* saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  Fl_Double_Window box(layout.width, layout.height);
  box.copy_label(title.c_str());
  auto* message = new Fl_Box(kMargin - kLabelInset, kMargin, tw + 2 * kLabelInset, th);
  message->box(FL_NO_BOX);
  message->labelfont(kFont);
  message->labelsize(g_fontPixels);
  message->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  message->copy_label(label.c_str());
  auto* ok = new Fl_Button(layout.ok.left, layout.ok.top, layout.ok.width, layout.ok.height,
                           kMessageOkCaption);
  ok->labelfont(kFont);
  ok->labelsize(g_fontPixels);
  ok->shortcut(FL_Enter);
  ok->callback([](Fl_Widget* w, void*) { w->window()->hide(); });
  box.add(message);
  box.add(ok);
  box.set_modal();
  box.size_range(layout.width, layout.height, layout.width, layout.height);
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  box.position(sx + (sw - layout.width) / 2, sy + (sh - layout.height) / 2);
  box.show();
  ok->take_focus();
  Fl_Group::current(saved);
  if (shown) shown(layout);
  while (box.shown()) Fl::wait();
}

}  // namespace plat::gui::native
