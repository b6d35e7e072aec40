// Window texts: the description of a window, its JSON text, and the folder
// of files that an applet keeps up to date (replaced by rename, so a reader
// never sees half of one).
#include "platform/gui/window_texts.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace plat::gui {
namespace {

// A JSON text built by hand: the Windows tools that print window texts have
// no JSON library, and both sides must write the same bytes.
class JsonWriter {
 public:
  // Call this only after the outermost End: open levels are not checked, so a text taken earlier
  // lacks its closing brackets.
  std::string Take() { return std::move(out_); }

  void BeginObject() { Begin('{'); }
  void EndObject() { End('}'); }
  void BeginArray() { Begin('['); }
  void EndArray() { End(']'); }

  // Item puts the key on a line of its own, and afterKey_ makes the following value's Item add
  // nothing, so the value lands right after ": ".
  void Key(const char* key) {
    Item();
    String(key);
    out_ += ": ";
    afterKey_ = true;
  }
  void Value(const std::string& text) {
    Item();
    String(text);
  }
  void Value(int number) {
    Item();
    out_ += std::to_string(number);
  }
  void Value(bool flag) {
    Item();
    out_ += flag ? "true" : "false";
  }
  void Null() {
    Item();
    out_ += "null";
  }

 private:
  // empty stays true until the level's first item: Item uses it to leave out the comma, and End
  // uses it to write "{}" or "[]" with nothing between.
  struct Level {
    char close;
    bool empty = true;
  };

  // Starts a value: after a key it follows on the same line; in an array it
  // goes on a line of its own.
  void Item() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    // A value at the top level needs no separator or indent.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    out_ += level.empty ? "\n" : ",\n";
    level.empty = false;
    // One space of indent per open level, so a control's keys inside the "controls" array of the
    // window object get two spaces.
    out_.append(levels_.size(), ' ');
  }

  void Begin(char open) {
    Item();
    out_ += open;
    levels_.push_back(Level{open == '{' ? '}' : ']'});
  }

  // Needs a matching Begin. A filled level closes on a new line, indented to the level outside it.
  void End(char close) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(levels_.size(), ' ');
    }
    out_ += close;
  }

  // Length of the valid UTF-8 sequence at text[i], or the index of the
  // first byte that breaks it (negated, minus one) when it is not valid.
  static long Utf8Sequence(const std::string& text, std::size_t i) {
    // Worked cases: "\xC3\xA9" at 0 gives 2. "\xE0\x80" at 0 gives -2, because after 0xE0 the
    // second byte must be at least 0xA0, so index 1 breaks it. A lead byte from 0x80 to 0xC1 or
    // above 0xF4 gives -i-1. A sequence cut off by the end of the text gives -size-1.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = b(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return -static_cast<long>(i) - 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) return -static_cast<long>(text.size()) - 1;
      const unsigned char c = b(i + k);
      const bool ok = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
      if (!ok) return -static_cast<long>(i + k) - 1;
    }
    return static_cast<long>(length);
  }

  void String(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t i = 0;
    while (i < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) {
        // Only bytes from 0x80 up are checked; ASCII goes through the escapes below.
        const long n = Utf8Sequence(text, i);
        if (n > 0) {
          out_.append(text, i, static_cast<std::size_t>(n));
          i += static_cast<std::size_t>(n);
        } else {
          // One replacement character; a byte that broke a sequence may
          // start the next one.
          out_ += "\xEF\xBF\xBD";
          // For "\xC3" "A" at 0 the break is at index 1, so i moves to 1 and the 'A' is written as
          // itself. When the lead byte itself is bad, broken equals i and the loop steps one byte
          // past it.
          const std::size_t broken = static_cast<std::size_t>(-n - 1);
          i = broken > i ? broken : i + 1;
        }
        continue;
      }
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
          } else {
            out_ += static_cast<char>(c);
          }
      }
      ++i;
    }
    out_ += '"';
  }

  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// "position" is written only for progress bars, and its place between "parent" and "top" keeps the
// keys in name order.
void Format(JsonWriter& w, const ControlText& c) {
  // Keys in name order.
  w.BeginObject();
  w.Key("caption");
  w.Value(c.caption);
  w.Key("checked");
  w.Value(c.checked);
  w.Key("enabled");
  w.Value(c.enabled);
  w.Key("height");
  w.Value(c.bounds.height);
  w.Key("kind");
  w.Value(c.kind);
  w.Key("left");
  w.Value(c.bounds.left);
  w.Key("name");
  w.Value(c.name);
  w.Key("parent");
  // A control on the window itself has an empty parent name, which is written as JSON null rather
  // than "".
  if (c.parent.empty()) {
    w.Null();
  } else {
    w.Value(c.parent);
  }
  if (c.hasPosition) {
    w.Key("position");
    w.Value(c.position);
  }
  w.Key("top");
  w.Value(c.bounds.top);
  w.Key("visible");
  w.Value(c.visible);
  w.Key("width");
  w.Value(c.bounds.width);
  w.EndObject();
}

constexpr char kAtomPrefix[] = "vostrel:";
constexpr char kCapital = '^';

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Worked cases: "Button" becomes "vostrel:^button" and "a^b" becomes "vostrel:a^^b". Once each
// capital is marked, the text can be rebuilt whatever case the atom table returns.
std::string ToAtomText(const std::string& text) {
  std::string out = kAtomPrefix;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += kCapital;
      out += Lower(c);
    } else if (c == kCapital) {
      out += kCapital;
      out += kCapital;
    } else {
      out += c;
    }
  }
  return out;
}

std::string FromAtomText(const std::string& atom) {
  const std::size_t prefix = sizeof kAtomPrefix - 1;
  // An atom without the prefix, or shorter than it, gives an empty string.
  if (atom.size() < prefix) return "";
  for (std::size_t i = 0; i < prefix; ++i) {
    // The prefix is compared without regard to case, since the atom table may return it in any
    // case.
    if (Lower(atom[i]) != kAtomPrefix[i]) return "";
  }
  std::string out;
  // Each unmarked letter is lowered and only a letter after '^' is raised, so "VOSTREL:^BUTTON"
  // reads back as "Button". A lone '^' at the end stays as '^'.
  for (std::size_t i = prefix; i < atom.size(); ++i) {
    if (atom[i] == kCapital && i + 1 < atom.size()) {
      const char next = atom[++i];
      out += next == kCapital ? kCapital : Upper(next);
    } else {
      out += Lower(atom[i]);
    }
  }
  return out;
}

ControlText DescribeControl(const Control& c) {
  ControlText t;
  t.name = c.Name();
  t.kind = KindName(c.Kind());
  t.caption = c.Caption();
  if (c.Parent() != nullptr) t.parent = c.Parent()->Name();
  t.bounds = c.GetBounds();
  t.visible = c.Visible();
  t.enabled = c.Enabled();
  t.checked = c.Checked();
  // Only progress bars carry a position, and Format writes the key only when this is set.
  t.hasPosition = c.Kind() == ControlKind::ProgressBar;
  if (t.hasPosition) t.position = c.Position();
  return t;
}

WindowText DescribeForm(const Form& form) {
  WindowText t;
  t.title = form.Caption();
  t.kind = kFormKind;
  t.width = form.ClientWidth();
  t.height = form.ClientHeight();
  // Controls are described in the form's own order, so their index matches the order of the
  // "controls" array.
  for (const auto& c : form.Controls()) t.controls.push_back(DescribeControl(*c));
  return t;
}

WindowText DescribeMessage(const std::string& title, const std::string& text, int width, int height,
                           const Bounds& okButton) {
  WindowText t;
  t.title = title;
  t.kind = kMessageKind;
  t.width = width;
  t.height = height;
  t.text = text;
  ControlText ok;
  ok.name = kMessageOkCaption;
  ok.kind = KindName(ControlKind::Button);
  ok.caption = kMessageOkCaption;
  ok.bounds = okButton;
  t.controls.push_back(ok);
  return t;
}

// The top-level keys are in name order as well. "text" appears only for message boxes, so a form's
// text has no message key.
std::string FormatWindowText(const WindowText& window) {
  JsonWriter w;
  w.BeginObject();
  w.Key("controls");
  w.BeginArray();
  for (const ControlText& c : window.controls) Format(w, c);
  w.EndArray();
  w.Key("height");
  w.Value(window.height);
  w.Key("kind");
  w.Value(window.kind);
  if (window.kind == kMessageKind) {
    w.Key("text");
    w.Value(window.text);
  }
  w.Key("title");
  w.Value(window.title);
  w.Key("width");
  w.Value(window.width);
  w.EndObject();
  return w.Take();
}

WindowTexts::WindowTexts(std::string folder) : folder_(std::move(folder)) {}

std::string WindowTexts::PathOf(int window) const {
  // The process id keeps files from different processes in the same folder apart. For example, pid
  // 4321 and window 2 give "<folder>/4321-2.json".
  return folder_ + "/" + std::to_string(getpid()) + "-" + std::to_string(window) + ".json";
}

bool WindowTexts::WriteForm(int window, const Form& form) const {
  return Write(window, FormatWindowText(DescribeForm(form)));
}

bool WindowTexts::WriteMessage(int window, const std::string& title, const std::string& text,
                               int width, int height, const Bounds& okButton) const {
  return Write(window, FormatWindowText(DescribeMessage(title, text, width, height, okButton)));
}

bool WindowTexts::Write(int window, const std::string& content) const {
  const std::string path = PathOf(window);
  const std::string temporary = path + ".tmp";
  {
    // The full text goes to a ".tmp" file first. The stream closes at the end of this block,
    // before the rename, so the file is complete by the time it takes the real name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content << '\n';
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  // filesystem's rename replaces an existing file on Windows too.
  std::error_code error;
  // On any failure the temporary file is removed and the old file at the path, if any, stays as it
  // was.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A file that is already gone is no error: remove's result is not checked.
void WindowTexts::Remove(int window) const { std::remove(PathOf(window).c_str()); }

}  // namespace plat::gui
