// TForm1: the manager window of vostrelmon. It watches the service
// "vostrelserver" (its traffic counters, whether it answers) and starts,
// restarts and stops it. The form is a model; the application shows it.
#pragma once
#include <cstdint>

#include "common/StatusRecord.h"
#include "platform/gui/application.h"
#include "platform/gui/form.h"
#include "platform/scm/scm.h"

namespace vostrel {

class TForm1 {
 public:
  explicit TForm1(plat::gui::Application& application);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  plat::gui::Form& Form() { return form_; }

  // Handlers bound by the form.
  void FormShow();
  void FormClose();
  void FormKeyDown(uint16_t key, uint32_t shift);
  void Button1Click();
  void Button1KeyDown(uint16_t key, uint32_t shift);
  void Button3Click();
  void Button3KeyDown(uint16_t key, uint32_t shift);
  void Button4Click();
  void Button4KeyDown(uint16_t key, uint32_t shift);
  void Button2Click();
  void Timer1Timer();

  void EnableCommandButtons(int busy);
  void ResetStatusLabels();
  void StopService();
  void RefreshStatus();
  bool CheckConnection(const char* address, int port);

  plat::scm::Manager SCManager;  // opened at most once, lazily
  int32_t Busy = 0;              // 1 while a command or a refresh runs
  uint32_t RefreshCount = 0;

  plat::gui::Control* Label1;
  plat::gui::Control* Shape1;
  plat::gui::Control* Label2;
  plat::gui::Control* lbl_Address;
  plat::gui::Control* lbl_AddressAnswer;
  plat::gui::Control* lbl_Port;
  plat::gui::Control* lbl_PortAnswer;
  plat::gui::Control* lblResponse;
  plat::gui::Control* lblResponseCountAnswer;
  plat::gui::Control* lblStatus;
  plat::gui::Control* lblstatuslable;
  plat::gui::Control* lbl_arecord;
  plat::gui::Control* lblMX;
  plat::gui::Control* lblNS;
  plat::gui::Control* lblPTR;
  plat::gui::Control* lblHighLoads;
  plat::gui::Control* lblTimeSince;
  plat::gui::Control* lblHeadRequests;
  plat::gui::Control* lblGetRequests;
  plat::gui::Control* lblOther;
  plat::gui::Control* lblPostRequests;
  plat::gui::Control* lblDomainNameAnswer;
  plat::gui::Control* Shape2;
  plat::gui::Control* Shape3;
  plat::gui::Control* Shape4;
  plat::gui::Control* Shape5;
  plat::gui::Control* Label3;
  plat::gui::Control* Label4;
  plat::gui::Control* lblOnLine;
  plat::gui::Control* Label5;
  plat::gui::Control* Label6;
  plat::gui::Control* lblPremature;
  plat::gui::Control* Panel1;
  plat::gui::Control* ProgressBar1;
  plat::gui::Control* Button1;
  plat::gui::Control* Button3;
  plat::gui::Control* Button2;
  plat::gui::Control* Button4;
  plat::gui::Control* Timer1;

 private:
  // F7 on any of the key-down handlers: the stored text, restored.
  void ShowOwnerNote();
  // Waits (1000 ms polls) until the service reaches the state, or 5 polls
  // have passed; the bar follows the counter when given. ok: last query's success.
  void WaitForState(const plat::scm::Service& service, plat::scm::ServiceStatus* status,
                    uint32_t wanted, int firstCount, bool* ok, bool moveBar);
  // The commands' shared steps: open the service with the command's status
  // text shown and the bar's range set; show the bar and wait for a stop,
  // which leaves the bar at the start's first mark.
  plat::scm::Service OpenForCommand(const char* statusText);
  void WaitForStopWithBar(const plat::scm::Service& service, plat::scm::ServiceStatus* status,
                          bool* ok);
  // The refresh's steps: read the status file into record (None, with the
  // status line set, when there is no file to read; Damaged when it holds no
  // whole, believable record); show a record, or that there is none; ask
  // whether the service runs; stop and start a service that runs but does
  // not answer.
  enum class StatusFile { None, Damaged, Whole };
  StatusFile ReadStatusFile(StatusRecord* record);
  void ShowRecord(const StatusRecord& record);
  void SetValueLabels(const char* text);
  bool ServiceRuns(plat::scm::Service* service);
  void RestartUnansweringService(const plat::scm::Service& service);

  plat::gui::Application& application_;
  plat::gui::Form form_;
  bool socketsStarted_ = false;
};

}  // namespace vostrel
