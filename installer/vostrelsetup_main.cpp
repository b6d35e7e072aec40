// vostrelsetup: the installer applet of the Vostrel Web Server.
#include <cstdio>
#include <exception>
#include <string>

#include "installer/InstallerTexts.h"
#include "installer/UnitInstallWithGUI.h"
#include "platform/gui/application.h"

int main() {
  // Initialize must succeed before anything is shown. Its failure reason goes to stderr, since
  // there is no window to show it in.
  plat::gui::Application application(plat::gui::Backend::Window);
  std::string reason;
  if (!application.Initialize(&reason)) {
    std::fprintf(stderr, "vostrelsetup: cannot open a window: %s\n", reason.c_str());
    return 1;
  }
  application.SetTitle(vostrel::installer::kApplicationTitle);
  vostrel::installer::TForm1 form(application);
  try {
    // A std::exception escaping Run is shown in a message box and the exit status is 1. Other
    // exception types are not caught here.
    application.Run(form.Form());
  } catch (const std::exception& e) {
    application.ShowMessage(e.what());  // what escapes the handlers
    return 1;
  }
  return 0;
}
