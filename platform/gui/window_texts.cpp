// Window texts as JSON files, replaced by rename so a reader never sees half
// of one.
#include "platform/gui/window_texts.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace plat::gui {
namespace {

using nlohmann::json;

json Describe(const Control& c) {
  const Bounds& b = c.GetBounds();
  json j = {{"name", c.Name()},
            {"kind", KindName(c.Kind())},
            {"caption", c.Caption()},
            {"parent", c.Parent() != nullptr ? json(c.Parent()->Name()) : json(nullptr)},
            {"left", b.left},
            {"top", b.top},
            {"width", b.width},
            {"height", b.height},
            {"visible", c.Visible()},
            {"enabled", c.Enabled()},
            {"checked", c.Checked()}};
  if (c.Kind() == ControlKind::ProgressBar) j["position"] = c.Position();
  return j;
}

// Captions are single-byte texts: a byte that is not UTF-8 becomes U+FFFD
// rather than making the whole description unwritable.
constexpr auto kTextErrors = json::error_handler_t::replace;

}  // namespace

WindowTexts::WindowTexts(std::string folder) : folder_(std::move(folder)) {}

std::string WindowTexts::PathOf(int window) const {
  return folder_ + "/" + std::to_string(getpid()) + "-" + std::to_string(window) + ".json";
}

bool WindowTexts::WriteForm(int window, const Form& form) const {
  json controls = json::array();
  for (const auto& c : form.Controls()) controls.push_back(Describe(*c));
  json j = {{"title", form.Caption()},
            {"kind", "form"},
            {"width", form.ClientWidth()},
            {"height", form.ClientHeight()},
            {"controls", std::move(controls)}};
  return Write(window, j.dump(1, ' ', false, kTextErrors));
}

bool WindowTexts::WriteMessage(int window, const std::string& title, const std::string& text,
                               int width, int height, const Bounds& okButton) const {
  json ok = {{"name", kMessageOkCaption}, {"kind", "button"}, {"caption", kMessageOkCaption},
             {"parent", nullptr},    {"left", okButton.left}, {"top", okButton.top},
             {"width", okButton.width}, {"height", okButton.height}, {"visible", true},
             {"enabled", true},      {"checked", false}};
  json j = {{"title", title},   {"kind", "message"},  {"width", width},
            {"height", height}, {"text", text},       {"controls", json::array({ok})}};
  return Write(window, j.dump(1, ' ', false, kTextErrors));
}

bool WindowTexts::Write(int window, const std::string& content) const {
  const std::string path = PathOf(window);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content << '\n';
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void WindowTexts::Remove(int window) const { std::remove(PathOf(window).c_str()); }

}  // namespace plat::gui
