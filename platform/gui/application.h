// The application of a dialog applet: its title, the message loop of its one
// form, message boxes, and the window texts that other programs can read.
// Two back ends show the form: real windows (FLTK on X11, Win32 controls on
// Windows) and a headless one that tests drive in process, on the
// replaceable clock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/form.h"

namespace plat::gui {

enum class Backend { Headless, Window };

// Names the folder where each top-level window is described (see WindowTexts).
constexpr char kWindowTextsVariable[] = "VOSTREL_WINDOW_TEXTS";

class Application {
 public:
  // Window texts are written when $VOSTREL_WINDOW_TEXTS names a folder.
  explicit Application(Backend backend);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void SetTitle(const std::string& title);
  const std::string& Title() const;
  // Tests: describe windows in this folder ("" for none).
  void SetWindowTextsFolder(const std::string& folder);

  // The window back end opens the display; false, with the reason, when
  // there is none. Always true headless.
  bool Initialize(std::string* reason);

  // Shows the form (OnShow runs once it is up), runs the message loop until
  // Terminate or the window's close box, then closes it (OnClose runs).
  void Run(Form& form);
  // Ends the loop once the running handler has returned.
  void Terminate();
  bool Terminated() const;
  // Lets pending window messages run once (timers that are due included).
  void ProcessMessages();
  // A modal box with the text and an OK button, captioned with the title.
  void ShowMessage(const std::string& text);

  // ---- Driving the headless back end (tests) ----
  // The form appears: OnShow runs.
  void Show(Form& form);
  // The form goes: OnClose runs and its window text is removed.
  void Close();
  // A click as a user makes it; false (and nothing happens) on a control
  // that is hidden or disabled, or on a parent that is. A check box toggles,
  // a radio button is set, before OnClick runs.
  bool Click(const std::string& name);
  // A key pressed while the named control has the focus; "" when no control
  // has it (the form's own handler then runs).
  void KeyDown(const std::string& focused, uint16_t key, uint32_t shift = 0);
  // Every message box shown so far, in order.
  const std::vector<std::string>& Messages() const;
  void ClearMessages();
  // Runs while each message box is open (before OK closes it).
  void SetMessageAnswerer(std::function<void(const std::string& text)> answerer);

  struct State;  // the back end's side

 private:
  std::unique_ptr<State> s_;
};

}  // namespace plat::gui
