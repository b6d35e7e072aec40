// gui_demo: the sample form in a real window, with handlers that show what
// the window did: Go shows a message box and starts the timer, which fills
// the progress bar and stops itself; the radio buttons and keys report in
// the status label; F7 opens a message box. Exit status 0 once the form has
// closed normally (its close handler ran).
#include <cstdio>
#include <string>

#include "platform/gui/application.h"
#include "sample_form.h"

namespace {

constexpr char kTitle[] = "Sample Application";
constexpr uint32_t kTickMs = 200;
constexpr int kStep = 250;

}  // namespace

int main() {
  plat::gui::Application app(plat::gui::Backend::Window);
  std::string reason;
  if (!app.Initialize(&reason)) {
    std::fprintf(stderr, "gui_demo: cannot open a window: %s\n", reason.c_str());
    return 1;
  }
  app.SetTitle(kTitle);
  testsupport::SampleForm f;
  bool closed = false;

  f.button.OnClick = [&] {
    f.panel.SetVisible(true);
    f.timer.SetInterval(kTickMs);
    f.timer.SetEnabled(true);
    app.ShowMessage("Started");
  };
  f.timer.OnTimer = [&] {
    f.bar.SetPosition(f.bar.Position() + kStep);
    if (f.bar.Position() >= f.bar.Max()) {
      f.timer.SetEnabled(false);
      f.label.SetCaption("Done");
    }
  };
  auto chosen = [&] { f.label.SetCaption(f.radio2.Checked() ? "Two chosen" : "One chosen"); };
  f.radio1.OnClick = chosen;
  f.radio2.OnClick = chosen;
  f.check.OnClick = [&] { f.label.SetCaption(f.check.Checked() ? "Also on" : "Also off"); };
  auto keys = [&](const std::string& where) {
    return [&, where](uint16_t key, uint32_t shift) {
      if (key == plat::gui::kVkF7) {
        app.ShowMessage("F7 on " + where);
      } else {
        f.label.SetCaption("key " + std::to_string(key) + " shift " + std::to_string(shift) + " on " + where);
      }
    };
  };
  f.button.OnKeyDown = keys("Button1");
  f.form.OnKeyDown = keys("the form");
  f.form.OnClose = [&] { closed = true; };

  app.Run(f.form);
  return closed ? 0 : 3;
}
