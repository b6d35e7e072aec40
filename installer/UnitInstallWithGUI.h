// TForm1: the installer window of vostrelsetup. It registers the server
// vostreld as the service "vostrelserver", optionally starts it, and removes
// it again; one change per run. The form is a model; the application shows it.
#pragma once
#include <cstdint>

#include "platform/gui/application.h"
#include "platform/gui/form.h"
#include "platform/scm/scm.h"

namespace vostrel::installer {

class TForm1 {
 public:
  explicit TForm1(plat::gui::Application& application);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  plat::gui::Form& Form() { return form_; }

  // Handlers bound by the form.
  void FormShow();
  void Button1Click();  // Install
  void Button2Click();  // Remove
  void Button3Click();  // Quit
  void RadioButton1Click();
  void RadioButton2Click();

  // Stops the service (waiting up to 11 one-second polls) and deletes it.
  // True when it is gone or going: never installed, deleted, or already
  // marked for deletion.
  bool RemoveService();
  // Registers the service and says how that went.
  void CreateWebService();
  static const char* ServiceErrorText(uint32_t code);

  plat::scm::Manager SCManager;  // opened once, when the server program is there
  uint32_t StartType;            // 2 automatic, 3 on demand

  plat::gui::Control* Label1;
  plat::gui::Control* Shape1;
  plat::gui::Control* GroupBox1;
  plat::gui::Control* RadioButton2;
  plat::gui::Control* RadioButton1;
  plat::gui::Control* Button1;
  plat::gui::Control* GroupBox2;
  plat::gui::Control* CheckBox1;
  plat::gui::Control* Button2;
  plat::gui::Control* Button3;

 private:
  plat::gui::Application& application_;
  plat::gui::Form form_;
};

}  // namespace vostrel::installer
