// Win32 realisation of a form: one child window per control (BUTTON,
// STATIC, msctls_progress32), colours given by answering WM_CTLCOLORSTATIC
// and WM_CTLCOLORBTN, timers by SetTimer, message boxes by MessageBoxA.
// Each control names itself to other programs (window_texts.h): its name,
// kind and parent as window properties, its place in the form as its id.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/gui/window.h"
#include "platform/gui/window_texts.h"

namespace plat::gui::native {
namespace {

constexpr char kFormClass[] = "VostrelForm";
constexpr char kMessageBoxClass[] = "#32770";
constexpr int kPointsPerInch = 72;
// Form coordinates reach the controls through the panels that hold them;
// a panel keeps the window procedure it came with here.
constexpr char kPanelProcProperty[] = "VostrelPanelProc";

COLORREF ToColorRef(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Shift, Ctrl and Alt as they were when the key message was made.
uint32_t ShiftState(const MSG& msg) {
  uint32_t s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= kShiftKey;
  if (GetKeyState(VK_CONTROL) < 0) s |= kCtrlKey;
  if (GetKeyState(VK_MENU) < 0 || (msg.message == WM_SYSKEYDOWN && (msg.lParam & (1 << 29)) != 0)) {
    s |= kAltKey;
  }
  return s;
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace

struct FormWindow::Impl {
  struct TimerSlot {
    Control* control = nullptr;
    UINT_PTR id = 0;
    bool scheduled = false;
    bool firing = false;
  };

  Form& form;
  Events events;
  HWND window = nullptr;
  HFONT font = nullptr;
  HFONT boldFont = nullptr;
  std::map<const Control*, HWND> hwnds;
  std::map<HWND, Control*> controls;
  std::map<const Control*, TimerSlot> timers;
  std::map<uint32_t, HBRUSH> brushes;
  std::vector<ATOM> atoms;
  HWND lastFocus = nullptr;
  bool building = true;
  bool checkFit = GetEnvironmentVariableA("VOSTREL_GUI_CHECK_FIT", nullptr, 0) != 0;

  Impl(Form& f, Events e) : form(f), events(std::move(e)) {}

  HBRUSH Brush(uint32_t rgb) {
    HBRUSH& b = brushes[rgb];
    if (b == nullptr) b = CreateSolidBrush(ToColorRef(rgb));
    return b;
  }

  Control* ControlOf(HWND h) const {
    auto it = controls.find(h);
    return it != controls.end() ? it->second : nullptr;
  }

  // The nearest panel around a control: its window holds the control's
  // window. Group boxes are only frames: what they hold are siblings.
  const Control* HostOf(const Control* c) const {
    for (const Control* p = c->Parent(); p != nullptr; p = p->Parent()) {
      if (p->Kind() == ControlKind::Panel) return p;
    }
    return nullptr;
  }

  HWND HostWindowOf(const Control* c) const {
    const Control* host = HostOf(c);
    return host != nullptr ? hwnds.at(host) : window;
  }

  // Where a control's parent-relative bounds start inside its host window.
  void Origin(const Control* c, int* x, int* y) const {
    *x = 0;
    *y = 0;
    const Control* host = HostOf(c);
    for (const Control* p = c->Parent(); p != nullptr && p != host; p = p->Parent()) {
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

  // A group box passes its hidden or disabled state on to what it holds,
  // which Windows does not do for siblings.
  bool ShownOnScreen(const Control* c) const {
    const Control* host = HostOf(c);
    for (const Control* p = c; p != nullptr && p != host; p = p->Parent()) {
      if (!p->Visible()) return false;
    }
    return true;
  }
  bool Usable(const Control* c) const {
    const Control* host = HostOf(c);
    for (const Control* p = c; p != nullptr && p != host; p = p->Parent()) {
      if (!p->Enabled()) return false;
    }
    return true;
  }

  void NameWindow(HWND h, const char* property, const std::string& text) {
    const ATOM atom = GlobalAddAtomA(ToAtomText(text).c_str());
    if (atom == 0) return;
    atoms.push_back(atom);
    SetPropA(h, property, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(atom)));
  }

  HWND Create(Control* c, int index, bool startsGroup);
  void Apply(Control* c);
  void ApplyTimer(Control* c);
  void Place(Control* c);
  void Schedule(TimerSlot& slot);
  void TimerFired(UINT_PTR id);
  void Clicked(HWND h);
  HBRUSH ColourFor(HWND h, HDC dc);
  void CheckFit(const Control* c, HWND h) const;
};

namespace {

std::vector<FormWindow::Impl*> g_forms;  // windows whose keys we report

FormWindow::Impl* FormOf(HWND h) {
  for (FormWindow::Impl* impl : g_forms) {
    if (h == impl->window || IsChild(impl->window, h)) return impl;
  }
  return nullptr;
}

// Key-down goes to the form's handlers before the control's normal
// handling (and the dialog keys: Tab, arrows, Space); true when the dialog
// keys took the message.
bool PreTranslate(MSG& msg) {
  FormWindow::Impl* impl = FormOf(msg.hwnd);
  if (impl == nullptr) return false;
  if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && impl->events.keyDown) {
    impl->events.keyDown(impl->ControlOf(msg.hwnd), static_cast<uint16_t>(msg.wParam), ShiftState(msg));
  }
  // The handler may have closed the form.
  impl = FormOf(msg.hwnd);
  return impl != nullptr && IsDialogMessageA(impl->window, &msg);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* impl = reinterpret_cast<FormWindow::Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (impl == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, impl->Brush(impl->form.Color()));
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HBRUSH brush = impl->ColourFor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
      if (brush != nullptr) return reinterpret_cast<LRESULT>(brush);
      break;
    }
    case WM_COMMAND:
      // The dialog keys send IDOK and IDCANCEL without a control: the form
      // has no default or cancel button, so Return and Esc do nothing.
      if (lParam != 0 && HIWORD(wParam) == BN_CLICKED) impl->Clicked(reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_TIMER:
      impl->TimerFired(wParam);
      return 0;
    case WM_CLOSE:
      // The close box; the application ends its loop and destroys us.
      if (impl->events.closeBox) impl->events.closeBox();
      return 0;
    case WM_ACTIVATE:
      // A plain window forgets its focused control when it is deactivated
      // (a message box, another program): keep it, as a dialog does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd, focus)) impl->lastFocus = focus;
      } else if (impl->lastFocus != nullptr && IsWindow(impl->lastFocus)) {
        SetFocus(impl->lastFocus);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A panel passes what its controls tell their parent on to the form.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropA(hwnd, kPanelProcProperty));
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_COMMAND:
      return SendMessageA(GetAncestor(hwnd, GA_ROOT), message, wParam, lParam);
    default:
      break;
  }
  return CallWindowProcA(original, hwnd, message, wParam, lParam);
}

}  // namespace

HWND FormWindow::Impl::Create(Control* c, int index, bool startsGroup) {
  const char* windowClass = "STATIC";
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  switch (c->Kind()) {
    case ControlKind::Label:
      style |= SS_NOPREFIX | (c->WordWrap() ? SS_LEFT : SS_LEFTNOWORDWRAP);
      break;
    case ControlKind::Shape:
      style |= SS_NOPREFIX;
      break;
    case ControlKind::Panel:
      style |= SS_NOPREFIX | SS_CENTER | SS_CENTERIMAGE | WS_CLIPCHILDREN;
      break;
    case ControlKind::Button:
      windowClass = "BUTTON";
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case ControlKind::CheckBox:
      windowClass = "BUTTON";
      style |= BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP;
      break;
    case ControlKind::RadioButton:
      windowClass = "BUTTON";
      style |= BS_AUTORADIOBUTTON | BS_MULTILINE | WS_TABSTOP;
      break;
    case ControlKind::GroupBox:
      windowClass = "BUTTON";
      style |= BS_GROUPBOX;
      break;
    case ControlKind::ProgressBar:
      windowClass = PROGRESS_CLASSA;
      style |= PBS_SMOOTH;
      break;
    case ControlKind::Timer:
      // Not a window on Windows either; an empty one stands for it so that
      // other programs see the timer and whether it runs.
      style |= WS_VISIBLE;
      break;
  }
  if (startsGroup) style |= WS_GROUP;
  const bool hasCaption = c->Kind() != ControlKind::Shape && c->Kind() != ControlKind::ProgressBar &&
                          c->Kind() != ControlKind::Timer;
  HWND h = CreateWindowExA(0, windowClass, hasCaption ? c->Caption().c_str() : "", style, 0, 0, 0, 0,
                           HostWindowOf(c),
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)),
                           Instance(), nullptr);
  if (h == nullptr) return nullptr;
  SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  NameWindow(h, kNameProperty, c->Name());
  NameWindow(h, kKindProperty, KindName(c->Kind()));
  if (c->Parent() != nullptr) NameWindow(h, kParentProperty, c->Parent()->Name());
  if (c->Kind() == ControlKind::Panel) {
    const LONG_PTR original = SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelProc));
    SetPropA(h, kPanelProcProperty, reinterpret_cast<HANDLE>(original));
  }
  return h;
}

void FormWindow::Impl::Place(Control* c) {
  HWND h = hwnds[c];
  if (h == nullptr || c->Kind() == ControlKind::Timer) return;
  Bounds b = c->GetBounds();
  if (c->Kind() == ControlKind::Label && c->AutoSize()) {
    HDC dc = GetDC(h);
    HGDIOBJ previous = SelectObject(dc, c->Bold() ? boldFont : font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    RECT r{0, 0, 0, 0};
    if (!c->Caption().empty()) {
      DrawTextA(dc, c->Caption().c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
    }
    SelectObject(dc, previous);
    ReleaseDC(h, dc);
    b.width = r.right - r.left;
    b.height = std::max<int>(r.bottom - r.top, metrics.tmHeight);
    if (!building) c->SetBounds(b);  // the form resource keeps the sized bounds
  }
  int x, y;
  Origin(c, &x, &y);
  x += b.left;
  y += b.top;
  RECT now;
  GetWindowRect(h, &now);
  MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&now), 2);
  if (now.left != x || now.top != y || now.right - now.left != b.width || now.bottom - now.top != b.height) {
    SetWindowPos(h, nullptr, x, y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void FormWindow::Impl::Schedule(TimerSlot& slot) {
  if (slot.control->Enabled() && slot.control->Interval() > 0) {
    SetTimer(window, slot.id, slot.control->Interval(), nullptr);
    slot.scheduled = true;
  }
}

void FormWindow::Impl::ApplyTimer(Control* c) {
  TimerSlot& slot = timers[c];
  if (slot.scheduled) {
    KillTimer(window, slot.id);
    slot.scheduled = false;
  }
  if (!slot.firing) Schedule(slot);
  if (HWND h = hwnds[c]) EnableWindow(h, c->Enabled());
}

void FormWindow::Impl::TimerFired(UINT_PTR id) {
  for (auto& [control, slot] : timers) {
    if (slot.id != id) continue;
    if (!slot.scheduled) return;  // stopped while its tick was on the way
    // The next tick counts from the end of this one: ticks never queue up.
    KillTimer(window, slot.id);
    slot.scheduled = false;
    slot.firing = true;
    if (events.timer) events.timer(*slot.control);
    slot.firing = false;
    if (!slot.scheduled) Schedule(slot);
    return;
  }
}

void FormWindow::Impl::Clicked(HWND h) {
  Control* c = ControlOf(h);
  if (c == nullptr) return;
  if (c->Kind() == ControlKind::CheckBox || c->Kind() == ControlKind::RadioButton) {
    c->SetChecked(SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED);
  }
  if (events.click) events.click(*c);
}

// Tests: says on standard error when a caption does not fit its control in
// this font.
void FormWindow::Impl::CheckFit(const Control* c, HWND h) const {
  const std::string& text = c->Caption();
  if (c->Kind() == ControlKind::Shape || c->Kind() == ControlKind::ProgressBar ||
      c->Kind() == ControlKind::Timer || text.empty() || c->AutoSize()) {
    return;
  }
  const Bounds& b = c->GetBounds();
  HDC dc = GetDC(h);
  HGDIOBJ previous = SelectObject(dc, c->Bold() ? boldFont : font);
  RECT r{0, 0, c->WordWrap() ? b.width : 0, 0};
  DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | (c->WordWrap() ? DT_WORDBREAK : 0));
  SelectObject(dc, previous);
  ReleaseDC(h, dc);
  int room = b.width;
  if (c->Kind() == ControlKind::Button) room -= 4;  // the button's frame
  if (c->Kind() == ControlKind::CheckBox || c->Kind() == ControlKind::RadioButton) room -= 16;  // the mark
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width > room || height > b.height) {
    char line[256];
    wsprintfA(line, "window text check: caption of %s does not fit: %dx%d for %dx%d\n", c->Name().c_str(), width,
              height, room, b.height);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, lstrlenA(line), &written, nullptr);
  }
}

HBRUSH FormWindow::Impl::ColourFor(HWND h, HDC dc) {
  const Control* c = ControlOf(h);
  if (c == nullptr) return nullptr;
  uint32_t background = BackgroundOf(c);
  uint32_t text = c->FontColor();
  switch (c->Kind()) {
    case ControlKind::Shape:
    case ControlKind::Panel:
      background = c->Color();
      text = kBlack;
      break;
    case ControlKind::Button:
      // A push button draws itself in the system's colours; the brush only
      // fills its corners.
      return Brush(background);
    default:
      break;
  }
  SetTextColor(dc, ToColorRef(text));
  SetBkColor(dc, ToColorRef(background));
  return Brush(background);
}

void FormWindow::Impl::Apply(Control* c) {
  if (c->Kind() == ControlKind::Timer) {
    ApplyTimer(c);
    return;
  }
  HWND h = hwnds[c];
  if (h == nullptr) return;
  if (c->Kind() != ControlKind::Shape && c->Kind() != ControlKind::ProgressBar) {
    std::string shown(static_cast<std::size_t>(GetWindowTextLengthA(h)) + 1, '\0');
    shown.resize(static_cast<std::size_t>(GetWindowTextA(h, shown.data(), static_cast<int>(shown.size()))));
    if (shown != c->Caption()) SetWindowTextA(h, c->Caption().c_str());
  }
  SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(c->Bold() ? boldFont : font), FALSE);
  switch (c->Kind()) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      const WPARAM state = c->Checked() ? BST_CHECKED : BST_UNCHECKED;
      if (static_cast<WPARAM>(SendMessageA(h, BM_GETCHECK, 0, 0)) != state) {
        SendMessageA(h, BM_SETCHECK, state, 0);
      }
      break;
    }
    case ControlKind::ProgressBar:
      SendMessageA(h, PBM_SETRANGE32, static_cast<WPARAM>(c->Min()), static_cast<LPARAM>(c->Max()));
      SendMessageA(h, PBM_SETPOS, static_cast<WPARAM>(c->Position()), 0);
      SendMessageA(h, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(ToColorRef(c->BarColor())));
      SendMessageA(h, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(ToColorRef(kButtonFace)));
      break;
    default:
      break;
  }
  EnableWindow(h, Usable(c));
  const bool visible = ShownOnScreen(c);
  if (visible != ((GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE) != 0)) {
    ShowWindow(h, visible ? SW_SHOWNA : SW_HIDE);
  }
  Place(c);
  InvalidateRect(h, nullptr, TRUE);
  // A progress bar shows its new position at once, even while the window's
  // thread is busy waiting; everything else waits for the next pass.
  if (c->Kind() == ControlKind::ProgressBar && !building) UpdateWindow(h);
  if (checkFit) CheckFit(c, h);
  // What a group box holds follows its state.
  if (c->Kind() == ControlKind::GroupBox && !building) {
    for (const auto& other : form.Controls()) {
      if (other->Parent() == c) Apply(other.get());
    }
  }
}

bool OpenDisplay(std::string* reason) {
  static bool ready = false;
  if (ready) return true;
  INITCOMMONCONTROLSEX common{sizeof common, ICC_PROGRESS_CLASS};
  if (!InitCommonControlsEx(&common)) {
    if (reason) *reason = "the common controls could not be readied";
    return false;
  }
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &FormProc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.lpszClassName = kFormClass;
  if (RegisterClassExA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (reason) *reason = "the form's window class could not be registered";
    return false;
  }
  ready = true;
  return true;
}

void CheckEvents() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;  // the application decides when the loop ends
    if (PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void WaitForEvents() {
  MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  CheckEvents();
}

FormWindow::FormWindow(Form& form, Events events)
    : impl_(std::make_unique<Impl>(form, std::move(events))) {
  Impl& m = *impl_;
  // The form's font at the screen's resolution (8 points are 11 pixels at
  // 96 dots per inch), as the class library makes it.
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(form.FontPoints(), GetDeviceCaps(screen, LOGPIXELSY), kPointsPerInch);
  ReleaseDC(nullptr, screen);
  auto makeFont = [&](int weight) {
    return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       form.FontName().c_str());
  };
  m.font = makeFont(FW_NORMAL);
  m.boldFont = makeFont(FW_BOLD);

  // A dialog border: fixed size, no minimise or maximise box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, form.ClientWidth(), form.ClientHeight()};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  m.window = CreateWindowExA(exStyle, kFormClass, form.Caption().c_str(), style, CW_USEDEFAULT,
                             CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                             nullptr, Instance(), &m);
  if (m.window == nullptr) {
    m.building = false;
    return;
  }
  m.NameWindow(m.window, kNameProperty, form.Name());
  m.NameWindow(m.window, kKindProperty, kFormKind);

  // Keyboard order is window order: the focusable controls in tab order
  // first, then the rest, group boxes last, under what they hold. Each
  // radio button after another of its group keeps the group going, so the
  // arrow keys move inside it and a click clears the others.
  std::vector<Control*> order;
  for (const auto& c : form.Controls()) {
    if (c->CanFocus()) order.push_back(c.get());
  }
  std::stable_sort(order.begin(), order.end(), TabsBefore);
  std::map<const Control*, bool> startsGroup;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool continues = i > 0 && order[i]->Kind() == ControlKind::RadioButton &&
                           order[i - 1]->Kind() == ControlKind::RadioButton &&
                           order[i - 1]->Parent() == order[i]->Parent();
    startsGroup[order[i]] = !continues;
  }
  for (const auto& c : form.Controls()) {
    if (!c->CanFocus() && c->Kind() != ControlKind::GroupBox) order.push_back(c.get());
  }
  for (const auto& c : form.Controls()) {
    if (c->Kind() == ControlKind::GroupBox) order.push_back(c.get());
  }

  // Created in form order, so a panel is there before what it holds.
  int index = 0;
  for (const auto& c : form.Controls()) {
    HWND h = m.Create(c.get(), index++, startsGroup[c.get()]);
    m.hwnds[c.get()] = h;
    if (h != nullptr) m.controls[h] = c.get();
  }
  for (Control* c : order) {
    if (HWND h = m.hwnds[c]) SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  index = 0;
  for (const auto& c : form.Controls()) {
    if (c->Kind() == ControlKind::Timer) {
      Impl::TimerSlot& slot = m.timers[c.get()];
      slot.control = c.get();
      slot.id = static_cast<UINT_PTR>(kFirstControlId + index);
    }
    ++index;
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
  if (m.window != nullptr) {
    for (auto& [control, slot] : m.timers) KillTimer(m.window, slot.id);
    for (const auto& [control, h] : m.hwnds) {
      if (h == nullptr) continue;
      RemovePropA(h, kNameProperty);
      RemovePropA(h, kKindProperty);
      RemovePropA(h, kParentProperty);
      if (control->Kind() == ControlKind::Panel) {
        SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RemovePropA(h, kPanelProcProperty)));
      }
    }
    RemovePropA(m.window, kNameProperty);
    RemovePropA(m.window, kKindProperty);
    DestroyWindow(m.window);
  }
  for (ATOM atom : m.atoms) GlobalDeleteAtom(atom);
  for (auto& [rgb, brush] : m.brushes) DeleteObject(brush);
  if (m.font != nullptr) DeleteObject(m.font);
  if (m.boldFont != nullptr) DeleteObject(m.boldFont);
}

void FormWindow::Show() {
  Impl& m = *impl_;
  if (m.window == nullptr) return;
  RECT r;
  GetWindowRect(m.window, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(m.window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(m.window, SW_SHOW);
  UpdateWindow(m.window);
  SetForegroundWindow(m.window);
  std::vector<Control*> focusable;
  for (const auto& c : m.form.Controls()) {
    if (c->CanFocus() && c->Visible() && c->Enabled()) focusable.push_back(c.get());
  }
  std::stable_sort(focusable.begin(), focusable.end(), TabsBefore);
  if (!focusable.empty() && m.hwnds[focusable.front()] != nullptr) SetFocus(m.hwnds[focusable.front()]);
}

bool FormWindow::Shown() const {
  return impl_->window != nullptr && IsWindow(impl_->window) && IsWindowVisible(impl_->window);
}

void FormWindow::Update(const Control* control) {
  Impl& m = *impl_;
  if (m.building || m.window == nullptr) return;
  if (control == nullptr) {
    SetWindowTextA(m.window, m.form.Caption().c_str());
    return;
  }
  m.Apply(const_cast<Control*>(control));
}

namespace {

// The message box being shown and who wants to know where its parts went;
// a box opened while another is up (a timer's) stacks on it.
struct PendingBox {
  const std::function<void(const MessageLayout&)>* shown;
  HHOOK hook;
  bool told;
};
PendingBox* g_pendingBox = nullptr;

// A message box lays itself out while it initialises; where its parts went
// is known once WM_INITDIALOG has returned.
LRESULT CALLBACK MessageBoxHook(int code, WPARAM wParam, LPARAM lParam) {
  PendingBox* box = g_pendingBox;
  const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && box != nullptr && !box->told && call->message == WM_INITDIALOG) {
    HWND h = call->hwnd;
    char windowClass[16] = {};
    GetClassNameA(h, windowClass, sizeof windowClass);
    if (lstrcmpA(windowClass, kMessageBoxClass) == 0) {
      box->told = true;
      MessageLayout layout;
      RECT client;
      GetClientRect(h, &client);
      layout.width = client.right;
      layout.height = client.bottom;
      if (HWND ok = GetDlgItem(h, IDOK)) {
        RECT r;
        GetWindowRect(ok, &r);
        MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
        layout.ok = Bounds{r.left, r.top, r.right - r.left, r.bottom - r.top};
      }
      if (*box->shown) (*box->shown)(layout);
    }
  }
  return CallNextHookEx(box != nullptr ? box->hook : nullptr, code, wParam, lParam);
}

}  // namespace

void ShowMessageBox(const std::string& title, const std::string& text,
                    const std::function<void(const MessageLayout&)>& shown) {
  // Modal to the form that is up, as the class library's message box is.
  HWND owner = nullptr;
  for (FormWindow::Impl* impl : g_forms) {
    if (impl->window != nullptr && IsWindowVisible(impl->window)) owner = impl->window;
  }
  PendingBox box{&shown, nullptr, false};
  PendingBox* outer = g_pendingBox;
  g_pendingBox = &box;
  box.hook = SetWindowsHookExA(WH_CALLWNDPROCRET, &MessageBoxHook, nullptr, GetCurrentThreadId());
  MessageBoxA(owner, text.c_str(), title.c_str(), MB_OK);
  if (box.hook != nullptr) UnhookWindowsHookEx(box.hook);
  g_pendingBox = outer;
}

}  // namespace plat::gui::native
