// Window texts: what a top-level window shows (a form, an open message box)
// as a JSON text that other programs read: its title, kind, client size and
// each control's name, kind, caption, parent, place and states.
//
// Two sources give the same text. An applet describes its own windows into a
// folder when asked (WindowTexts below: <folder>/<pid>-<n>.json, rewritten
// whole, by rename, whenever the window changes, and removed when it closes).
// On Windows another program can also read the windows themselves: each
// control of a form carries its name, kind and parent as window properties
// (global atoms) and its place in the form as its control id.
#pragma once
#include <string>
#include <vector>

#include "platform/gui/form.h"

namespace plat::gui {

struct ControlText {
  std::string name;
  std::string kind;  // KindName
  std::string caption;
  std::string parent;  // empty: on the window itself
  Bounds bounds;       // inside the parent, as the form resource gives them
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  bool hasPosition = false;  // progress bars
  int position = 0;
  bool operator==(const ControlText&) const = default;
};

struct WindowText {
  std::string title;
  std::string kind;  // "form" or "message"
  int width = 0;     // client area
  int height = 0;
  std::string text;  // a message box's text
  std::vector<ControlText> controls;
  bool operator==(const WindowText&) const = default;
};

// The kinds of window (a message box's one button is kMessageOkCaption).
constexpr char kFormKind[] = "form";
constexpr char kMessageKind[] = "message";

ControlText DescribeControl(const Control& control);
WindowText DescribeForm(const Form& form);
WindowText DescribeMessage(const std::string& title, const std::string& text, int width, int height,
                           const Bounds& okButton);

// The JSON text (keys in name order, one-space indent). Texts are single-byte
// strings: a byte that is not part of valid UTF-8 becomes U+FFFD.
std::string FormatWindowText(const WindowText& window);

// The names of the window properties by which a Win32 form's controls name
// themselves; each holds a global atom with the text in atom form.
constexpr char kNameProperty[] = "VostrelName";
constexpr char kKindProperty[] = "VostrelKind";
constexpr char kParentProperty[] = "VostrelParent";
// A control's id is this plus its index among the form's controls.
constexpr int kFirstControlId = 1000;

// Global atoms ignore case, and the spelling that stays is the first one
// any program used ("button" reads back as the class name "Button"). In
// atom form a text is "vostrel:" followed by the text with each capital
// letter written as '^' and the letter in lower case ('^' itself as "^^").
std::string ToAtomText(const std::string& text);
// The text again, whatever case the atom table keeps; empty when the atom
// is not in atom form.
std::string FromAtomText(const std::string& atom);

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
