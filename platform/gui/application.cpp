// The application: the one form's message loop, handlers run on the window's
// thread, message boxes, window texts, and the headless back end that tests
// drive on the replaceable clock.
#include "platform/gui/application.h"

#include <cstdlib>
#include <exception>
#include <map>

#include "platform/gui/window.h"
#include "platform/gui/window_texts.h"
#include "platform/threads/threads.h"

namespace plat::gui {

// Both back ends keep their state here: window is set only by the window back end's Run, while the
// timer map is kept in both but only the headless loop fires from it.
struct Application::State {
  Backend backend;
  std::string title;
  std::unique_ptr<WindowTexts> texts;
  Form* form = nullptr;
  // 0 means the form has no window text, either because texts are off or because no form has
  // appeared.
  int formWindow = 0;  // its number among the window texts
  bool terminated = false;
  bool closing = false;

  // Window back end.
  std::unique_ptr<native::FormWindow> window;

  // Headless back end: when each running timer was last started.
  struct TimerState {
    uint32_t startedAt = 0;
    bool running = false;
    bool firing = false;
    uint32_t interval = 0;
  };
  // Keyed by control address, so entries are valid only while the form is shown; Disappear clears
  // them.
  std::map<const Control*, TimerState> timers;
  std::vector<std::string> messages;
  std::function<void(const std::string&)> answerer;

  Application* app = nullptr;

  void WriteFormText() {
    if (texts && form != nullptr && formWindow != 0) texts->WriteForm(formWindow, *form);
  }

  // The listener of the form's changes.
  void Changed(const Control* c) {
    // A nullptr control stands for the form itself (its caption), which has no timer state.
    if (c != nullptr && c->Kind() == ControlKind::Timer) TimerChanged(c);
    if (window) window->Update(c);
    WriteFormText();
  }

  void TimerChanged(const Control* c) {
    TimerState& t = timers[c];
    const bool run = c->Enabled() && c->Interval() > 0;
    // The count restarts only when a timer starts running or its interval changes, so setting an
    // unchanged interval or enabling an enabled timer keeps its phase; changing 1000 ms to 500 ms
    // while running starts the 500 ms anew.
    if (run && (!t.running || t.interval != c->Interval())) t.startedAt = plat::GetTickCount();
    t.running = run;
    t.interval = c->Interval();
  }

  // An exception that escapes an applet's handler is shown, as the class
  // library's standard display does, and the loop goes on.
  template <typename F>
  void Guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      app->ShowMessage(e.what());
    } catch (...) {
      app->ShowMessage("Unknown exception");
    }
  }

  void RunClick(Control& c) {
    if (c.OnClick) Guarded(c.OnClick);
  }

  void RunKeyDown(Control* focused, uint16_t key, uint32_t shift) {
    // With no focused control the key goes to the form's own handler; the reference is captured
    // and called inside the guarded lambda.
    KeyHandler& h = focused != nullptr ? focused->OnKeyDown : form->OnKeyDown;
    if (h) Guarded([&] { h(key, shift); });
  }

  void RunTimer(Control& c) {
    if (c.OnTimer) Guarded(c.OnTimer);
  }

  // Headless: every running timer whose interval has passed fires once.
  void FireDueTimers() {
    if (form == nullptr) return;
    for (const auto& c : form->Controls()) {
      if (c->Kind() != ControlKind::Timer) continue;
      TimerState& t = timers[c.get()];
      // firing keeps a handler that calls ProcessMessages from running its own timer again before
      // it returns.
      if (!t.running || t.firing) continue;
      if (plat::GetTickCount() - t.startedAt < t.interval) continue;
      t.firing = true;
      RunTimer(*c);
      // The entry is looked up again because a handler that closes the form clears the map, which
      // would leave t dangling; operator[] then makes a fresh entry.
      TimerState& after = timers[c.get()];  // the handler may have changed it
      after.firing = false;
      // Restarting from now, after the handler, means a slow handler delays the next tick rather
      // than owing ticks that fire back to back.
      after.startedAt = plat::GetTickCount();  // ticks never queue up
    }
  }

  void Appear(Form& f) {
    form = &f;
    // The observer holds this State; Disappear detaches it so the form never calls into a State
    // that is gone.
    f.SetObserver([this](const Control* c) { Changed(c); });
    for (const auto& c : f.Controls()) {
      // Timers enabled while the form was built are started from the moment it appears.
      if (c->Kind() == ControlKind::Timer) TimerChanged(c.get());
    }
    if (texts) formWindow = texts->NewWindow();
    WriteFormText();
  }

  void Disappear() {
    if (form == nullptr) return;
    // OnClose runs while the observer is still attached, so its changes still reach the window and
    // the window texts.
    if (form->OnClose) Guarded(form->OnClose);
    form->SetObserver(nullptr);
    if (texts && formWindow != 0) texts->Remove(formWindow);
    formWindow = 0;
    window.reset();
    timers.clear();
    form = nullptr;
  }
};

Application::Application(Backend backend) : s_(std::make_unique<State>()) {
  s_->backend = backend;
  s_->app = this;
  const char* folder = std::getenv(kWindowTextsVariable);
  // An empty variable counts as unset.
  if (folder != nullptr && *folder != '\0') s_->texts = std::make_unique<WindowTexts>(folder);
}

Application::~Application() { s_->Disappear(); }

void Application::SetTitle(const std::string& title) { s_->title = title; }
const std::string& Application::Title() const { return s_->title; }

void Application::SetWindowTextsFolder(const std::string& folder) {
  s_->texts = folder.empty() ? nullptr : std::make_unique<WindowTexts>(folder);
}

bool Application::Initialize(std::string* reason) {
  // The headless back end needs no display.
  if (s_->backend == Backend::Headless) return true;
  return native::OpenDisplay(reason);
}

void Application::Run(Form& form) {
  s_->terminated = false;
  if (s_->backend == Backend::Headless) {
    Show(form);
    // Headless, nothing sets closing, so the loop ends on Terminate; it polls due timers every 10
    // ms.
    while (!s_->terminated && !s_->closing) {
      ProcessMessages();
      plat::Sleep(10);
    }
    Close();
    return;
  }
  // Cleared before the window exists, so a close box from an earlier run does not end this one.
  s_->closing = false;
  s_->Appear(form);
  native::Events events;
  events.click = [this](Control& c) { s_->RunClick(c); };
  events.keyDown = [this](Control* c, uint16_t key, uint32_t shift) { s_->RunKeyDown(c, key, shift); };
  events.timer = [this](Control& c) { s_->RunTimer(c); };
  events.closeBox = [this] { s_->closing = true; };
  s_->window = std::make_unique<native::FormWindow>(form, std::move(events));
  s_->window->Show();
  // One pass over pending events lets the window come up before OnShow runs.
  native::CheckEvents();
  if (form.OnShow) s_->Guarded(form.OnShow);
  while (!s_->terminated && !s_->closing && s_->window->Shown()) native::WaitForEvents();
  s_->Disappear();
}

void Application::Terminate() { s_->terminated = true; }
bool Application::Terminated() const { return s_->terminated; }

void Application::ProcessMessages() {
  if (s_->window) {
    native::CheckEvents();
  } else {
    s_->FireDueTimers();
  }
}

void Application::ShowMessage(const std::string& text) {
  // Each box gets its own window text number, removed once the box has closed.
  const int window = s_->texts ? s_->texts->NewWindow() : 0;
  auto describe = [&](const native::MessageLayout& l) {
    if (s_->texts) s_->texts->WriteMessage(window, s_->title, text, l.width, l.height, l.ok);
  };
  if (s_->backend == Backend::Window) {
    native::ShowMessageBox(s_->title, text, describe);
  } else {
    // Headless, the text is recorded and the description written before the answerer runs, so a
    // test answering the box can read both.
    s_->messages.push_back(text);
    // No fonts here: a nominal size, so the description is complete.
    native::MessageLayout l;
    // The OK button, 75 by 25 at left 82 and top 60, sits about in the middle of the 240-pixel
    // width.
    l.width = 240;
    l.height = 100;
    l.ok = Bounds{82, 60, 75, 25};
    describe(l);
    if (s_->answerer) s_->answerer(text);
  }
  if (s_->texts) s_->texts->Remove(window);
}

void Application::Show(Form& form) {
  s_->terminated = false;
  s_->closing = false;
  s_->Appear(form);
  if (form.OnShow) s_->Guarded(form.OnShow);
}

void Application::Close() { s_->Disappear(); }

bool Application::Click(const std::string& name) {
  if (s_->form == nullptr) return false;
  Control* c = s_->form->Find(name);
  if (c == nullptr) return false;
  // The click is refused if the control or any ancestor is hidden or disabled.
  for (const Control* p = c; p != nullptr; p = p->Parent()) {
    if (!p->Visible() || !p->Enabled()) return false;
  }
  // The state changes first, so OnClick already sees the new check.
  if (c->Kind() == ControlKind::CheckBox) c->SetChecked(!c->Checked());
  if (c->Kind() == ControlKind::RadioButton) c->SetChecked(true);
  s_->RunClick(*c);
  return true;
}

void Application::KeyDown(const std::string& focused, uint16_t key, uint32_t shift) {
  if (s_->form == nullptr) return;
  // An empty name and a name no control has both give nullptr, so the form's handler runs.
  Control* c = focused.empty() ? nullptr : s_->form->Find(focused);
  s_->RunKeyDown(c, key, shift);
}

const std::vector<std::string>& Application::Messages() const { return s_->messages; }
void Application::ClearMessages() { s_->messages.clear(); }

void Application::SetMessageAnswerer(std::function<void(const std::string& text)> answerer) {
  s_->answerer = std::move(answerer);
}

}  // namespace plat::gui
