// Window texts: each top-level window of the process (a form, an open message
// box) is described by <folder>/<pid>-<n>.json, rewritten whole (write, then
// rename) whenever the window changes and removed when it closes, so test
// tools and screen readers can follow another program's windows.
#pragma once
#include <string>

#include "platform/gui/form.h"

namespace plat::gui {

class WindowTexts {
 public:
  explicit WindowTexts(std::string folder);
  const std::string& Folder() const { return folder_; }
  // A number for a newly shown window, from 1 up.
  int NewWindow() { return ++count_; }
  std::string PathOf(int window) const;

  // False when the file could not be written (the window is not affected).
  bool WriteForm(int window, const Form& form) const;
  bool WriteMessage(int window, const std::string& title, const std::string& text, int width,
                    int height, const Bounds& okButton) const;
  void Remove(int window) const;

 private:
  bool Write(int window, const std::string& content) const;
  std::string folder_;
  int count_ = 0;
};

}  // namespace plat::gui
