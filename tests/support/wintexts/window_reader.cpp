// Window texts read from the windows themselves: EnumChildWindows, the
// names our forms put on their controls, GetWindowTextA, GetWindowRect,
// the window styles, IsWindowEnabled, BM_GETCHECK and PBM_GETPOS.
#include "support/wintexts/window_reader.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <vector>

namespace testsupport::wintexts {
namespace {

using plat::gui::Bounds;
using plat::gui::ControlText;
using plat::gui::WindowText;

// Reads an open top-level window into a WindowText. ReadWindow first checks that the window still
// exists and records its title and client size. It then reads it as a form when the window carries
// the form-kind property, as a message box when its class is the dialog class, and refuses
// anything else. For a form, ReadForm keeps only descendants carrying a name property, asks check
// boxes and progress bars for their state with a bounded wait, sorts them by control id and makes
// each place relative to its named parent. FindTopLevel, WaitTopLevel and FindControl locate
// windows by caption, process and control name.
constexpr char kMessageBoxClass[] = "#32770";
// The static control that holds a message box's text.
constexpr int kMessageTextId = 0xFFFF;

// The buffer has room for the terminator, then is cut to the count GetWindowTextA actually copied,
// since the reported length can be larger than the copied text.
std::string TextOf(HWND h) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(h)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Class names longer than 63 characters are cut; the zeroed buffer keeps the result terminated
// even if GetClassNameA fails.
std::string ClassOf(HWND h) {
  char name[64] = {};
  GetClassNameA(h, name, sizeof name);
  return name;
}

// The text of the global atom held by a window property; empty when the
// window has no such property.
std::string AtomProperty(HWND h, const char* property) {
  // The property's handle value is the atom number itself, not a pointer; 0 means the window has
  // no such property.
  const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(GetPropA(h, property)));
  if (atom == 0) return "";
  char text[256] = {};
  const UINT length = GlobalGetAtomNameA(atom, text, sizeof text);
  return plat::gui::FromAtomText(std::string(text, length));
}

// A window's place inside the client area of another.
Bounds PlaceIn(HWND h, HWND window) {
  RECT r;
  GetWindowRect(h, &r);
  // Maps both corners, two points, from screen coordinates into the window's client coordinates: a
  // control at screen (310,240) in a window whose client origin is at (300,200) comes out at
  // (10,40).
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return Bounds{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::vector<HWND> Descendants(HWND window) {
  std::vector<HWND> all;
  // EnumChildWindows visits every descendant, not only direct children, so controls nested inside
  // group frames are included.
  EnumChildWindows(
      window,
      [](HWND h, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

bool HasCheckState(HWND h) {
  // Only check, radio and three-state buttons are asked for BM_GETCHECK; push buttons keep the
  // default checked value.
  if (lstrcmpiA(ClassOf(h).c_str(), "Button") != 0) return false;
  switch (GetWindowLongA(h, GWL_STYLE) & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
      return true;
    default:
      return false;
  }
}

// Asks a control of another thread; false when it did not answer in time.
bool Ask(HWND h, UINT message, DWORD_PTR* answer) {
  // SMTO_ABORTIFHUNG gives up at once on a hung thread, and kAnswerMs caps the wait otherwise; a
  // return of 0 means a timeout or a failure.
  return SendMessageTimeoutA(h, message, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs, answer) != 0;
}

ReadResult ReadForm(HWND window, WindowText* out, std::string* error) {
  struct Found {
    int id;
    HWND h;
    ControlText text;
  };
  std::vector<Found> found;
  std::map<std::string, HWND> byName;
  for (HWND h : Descendants(window)) {
    ControlText c;
    c.name = AtomProperty(h, plat::gui::kNameProperty);
    if (c.name.empty()) continue;  // not one of the form's controls
    c.kind = AtomProperty(h, plat::gui::kKindProperty);
    c.parent = AtomProperty(h, plat::gui::kParentProperty);
    c.caption = TextOf(h);
    c.visible = (GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE) != 0;
    c.enabled = IsWindowEnabled(h) != 0;
    if (HasCheckState(h)) {
      DWORD_PTR state = 0;
      if (!Ask(h, BM_GETCHECK, &state)) {
        *error = c.name + " did not answer BM_GETCHECK: the window's thread is busy";
        return ReadResult::Busy;
      }
      // An indeterminate three-state box reads as unchecked.
      c.checked = state == BST_CHECKED;
    }
    if (c.kind == plat::gui::KindName(plat::gui::ControlKind::ProgressBar)) {
      DWORD_PTR position = 0;
      if (!Ask(h, PBM_GETPOS, &position)) {
        *error = c.name + " did not answer PBM_GETPOS: the window's thread is busy";
        return ReadResult::Busy;
      }
      c.hasPosition = true;
      c.position = static_cast<int>(position);
    }
    // With a duplicate name, the last handle wins for parent lookups, but both controls are still
    // reported.
    byName[c.name] = h;
    found.push_back(Found{GetDlgCtrlID(h), h, std::move(c)});
  }
  // Form order, which the controls' ids keep; places inside the parent.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.id < b.id; });
  for (Found& f : found) {
    Bounds b = PlaceIn(f.h, window);
    auto parent = byName.find(f.text.parent);
    // A parent name that matches no control leaves the place relative to the window. Example: a
    // child at (50,80) under a parent at (40,60) becomes (10,20).
    if (!f.text.parent.empty() && parent != byName.end()) {
      const Bounds p = PlaceIn(parent->second, window);
      b.left -= p.left;
      b.top -= p.top;
    }
    f.text.bounds = b;
    out->controls.push_back(std::move(f.text));
  }
  return ReadResult::Read;
}

void ReadMessageBox(HWND window, WindowText* out) {
  for (HWND h : Descendants(window)) {
    const std::string cls = ClassOf(h);
    if (lstrcmpiA(cls.c_str(), "Static") == 0) {
      if (GetDlgCtrlID(h) == kMessageTextId) out->text = TextOf(h);
    } else if (lstrcmpiA(cls.c_str(), "Button") == 0 && (GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE) != 0) {
      ControlText c;
      // Message box buttons carry no name property, so the caption stands in as the name;
      // FindControl matches them the same way.
      c.name = TextOf(h);
      c.kind = plat::gui::KindName(plat::gui::ControlKind::Button);
      c.caption = c.name;
      c.bounds = PlaceIn(h, window);
      c.enabled = IsWindowEnabled(h) != 0;
      out->controls.push_back(std::move(c));
    }
  }
}

}  // namespace

HWND FindTopLevel(const std::string& caption, DWORD pid) {
  struct Search {
    const std::string* caption;
    DWORD pid;
    HWND found;
  } search{&caption, pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM raw) -> BOOL {
        auto* s = reinterpret_cast<Search*>(raw);
        // Invisible windows are skipped; returning FALSE stops the enumeration at the first match.
        if (!IsWindowVisible(h) || TextOf(h) != *s->caption) return TRUE;
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        // A pid of 0 accepts a window of any process.
        if (s->pid != 0 && owner != s->pid) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitTopLevel(const std::string& caption, DWORD pid, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND h = FindTopLevel(caption, pid)) return h;
    // The unsigned subtraction stays correct across a GetTickCount wrap, and at least one lookup
    // is made even with a timeout of 0.
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(50);
  }
}

HWND FindControl(HWND window, const std::string& name) {
  // A form is recognised by its kind property; in any other window, such as a message box, buttons
  // are matched by caption instead.
  const bool form = !AtomProperty(window, plat::gui::kKindProperty).empty();
  for (HWND h : Descendants(window)) {
    if (form ? AtomProperty(h, plat::gui::kNameProperty) == name
             : lstrcmpiA(ClassOf(h).c_str(), "Button") == 0 && TextOf(h) == name) {
      return h;
    }
  }
  return nullptr;
}

ReadResult ReadWindow(HWND window, WindowText* out, std::string* error) {
  *out = WindowText{};
  // The output is reset first so that a failed read leaves no stale controls behind.
  if (!IsWindow(window)) {
    *error = "the window is gone";
    return ReadResult::Gone;
  }
  out->title = TextOf(window);
  RECT client;
  GetClientRect(window, &client);
  // A client rectangle's left and top are 0, so right and bottom give the width and height.
  out->width = client.right;
  out->height = client.bottom;
  if (AtomProperty(window, plat::gui::kKindProperty) == plat::gui::kFormKind) {
    out->kind = plat::gui::kFormKind;
    const ReadResult result = ReadForm(window, out, error);
    // A Busy result returns with out only partly filled.
    if (result != ReadResult::Read) return result;
  } else if (ClassOf(window) == kMessageBoxClass) {
    out->kind = plat::gui::kMessageKind;
    ReadMessageBox(window, out);
  } else {
    *error = "neither a form of ours nor a message box (class " + ClassOf(window) + ")";
    return ReadResult::NotOurs;
  }
  // It may have closed while it was read.
  if (!IsWindow(window)) {
    *error = "the window closed while it was read";
    return ReadResult::Gone;
  }
  return ReadResult::Read;
}

}  // namespace testsupport::wintexts
