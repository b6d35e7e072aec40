// vostrelmon: the manager applet of the Vostrel Web Server.
#include <cstdio>
#include <string>

#include "manager/MonitorTexts.h"
#include "manager/UnitInstallWithGUI.h"
#include "platform/gui/application.h"

// If the window backend fails to initialise, the reason is printed to stderr and the exit code is
// 1.
int main() {
  plat::gui::Application application(plat::gui::Backend::Window);
  std::string reason;
  if (!application.Initialize(&reason)) {
    std::fprintf(stderr, "vostrelmon: cannot open a window: %s\n", reason.c_str());
    return 1;
  }
  application.SetTitle(vostrel::monitor::kApplicationTitle);
  // The form is built after Initialize and lives on the stack until Run returns. Its destructor
  // then releases the socket library if it is still held.
  vostrel::TForm1 form(application);
  application.Run(form.Form());
  return 0;
}
