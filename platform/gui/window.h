// The real-window back end: a form and message boxes as windows of the
// system, FLTK 1.3 on X11 (window_posix.cpp) or Win32 controls
// (window_win32.cpp). Only the application (platform/gui) uses this.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/form.h"

namespace plat::gui::native {

// What the window reports back; the application runs the form's handlers.
struct Events {
  std::function<void(Control&)> click;  // check box / radio state already taken over
  std::function<void(Control* focused, uint16_t key, uint32_t shift)> keyDown;
  std::function<void(Control&)> timer;
  std::function<void()> closeBox;  // the window manager's close (Esc does not close)
};

// Opens the display (X11) or readies the window classes (Win32); false,
// with the reason, when there is none.
bool OpenDisplay(std::string* reason);
void WaitForEvents();  // blocks until something happened (at most 1 s)
void CheckEvents();    // handles what is pending, once

class FormWindow {
 public:
  FormWindow(Form& form, Events events);
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // Centred on the screen; the first control in tab order takes the focus.
  void Show();
  bool Shown() const;
  // Brings one control (nullptr: the form's caption) up to date.
  void Update(const Control* control);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Where the parts of a message box went, for its window text.
struct MessageLayout {
  int width = 0;
  int height = 0;
  Bounds ok;
};

// A modal box with the text and an OK button (Return, Space or Esc close
// it), captioned with the title. shown runs once it is up; returns when it
// has been closed.
void ShowMessageBox(const std::string& title, const std::string& text,
                const std::function<void(const MessageLayout&)>& shown);

}  // namespace plat::gui::native
