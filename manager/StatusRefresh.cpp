// The refresh of the manager window: the status file's counters, whether the
// service runs and answers on its port (the on-line probe), and a restart
// when it runs but does not answer.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/StatusRecord.h"
#include "manager/MonitorTexts.h"
#include "manager/UnitInstallWithGUI.h"
#include "platform/files/files.h"
#include "platform/machine/machine.h"
#include "platform/sockets/sockets.h"
#include "platform/threads/threads.h"

namespace vostrel {

using namespace vostrel::monitor;
namespace scm = plat::scm;

namespace {

constexpr uint32_t kSettleMs = 1000;
constexpr int kWindowsDirectorySize = 260;
constexpr uint32_t kRefreshesPerCheckText = 6;
// The probe gives up on an unreachable address after this long rather than
// the system's default of minutes, which would freeze the window.
constexpr uint32_t kProbeConnectTimeoutMs = 5000;

std::string Number(int32_t value) { return std::to_string(value); }

// A text field of the record up to its first zero byte, never past its end.
std::string FieldText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

}  // namespace

void TForm1::Timer1Timer() {
  try {
    RefreshStatus();
  } catch (...) {
  }
}

void TForm1::Button2Click() {
  try {
    EnableCommandButtons(1);
    lblStatus->SetCaption(kRefreshing);
    application_.ProcessMessages();
    RefreshStatus();
    lblStatus->SetCaption(kActionCompleted);
    EnableCommandButtons(0);
  } catch (...) {
  }
}

bool TForm1::ReadStatusFile(StatusRecord* record) {
  char windows[kWindowsDirectorySize] = {};
  const unsigned length = plat::GetWindowsDirectory(windows, sizeof windows);
  if (length == 0 || length >= sizeof windows) {
    lblStatus->SetCaption(kWaitingForRefresh);
    return false;
  }
  const std::string path = std::string(windows) + kStatusFileName;
  plat::FileStatus fileStatus;
  plat::File file;
  if (plat::GetFileStatus(path, &fileStatus) && fileStatus.size != 0) {
    file = plat::File::Open(path, "rb");
  }
  if (!file.IsOpen()) {
    // Missing, empty, or there but not readable by us: all said alike.
    lblStatus->SetCaption(kCouldNotOpenStatistics);
    return false;
  }
  std::memset(record, 0, sizeof *record);
  if (file.Read(record, sizeof *record, 1) == 1) {
    ShowRecord(*record);
  } else {
    std::memset(record, 0, sizeof *record);  // a short file counts as an empty record
  }
  file.Close();
  return true;
}

void TForm1::ShowRecord(const StatusRecord& record) {
  lbl_AddressAnswer->SetCaption(FieldText(record.Address, sizeof record.Address));
  lbl_PortAnswer->SetCaption(Number(record.Port));
  lblHighLoads->SetCaption(Number(record.HighLoads));
  lblTimeSince->SetCaption(Number(static_cast<int32_t>(record.Minutes)));
  lblHeadRequests->SetCaption(Number(record.HeadRequests));
  lblGetRequests->SetCaption(Number(record.GetRequests));
  lblPostRequests->SetCaption(Number(record.PostRequests));
  lblResponseCountAnswer->SetCaption(Number(static_cast<int32_t>(record.Responses)));
  const std::string last = FieldText(record.LastRequest, sizeof record.LastRequest);
  const bool notARequest = last.compare(0, sizeof kPrematurePrefix - 1, kPrematurePrefix) == 0 ||
                           last.compare(0, sizeof kWebPrefix - 1, kWebPrefix) == 0;
  lblDomainNameAnswer->SetCaption(notARequest ? "" : last);
  lblPremature->SetCaption(Number(record.PrematureCloses));
}

bool TForm1::ServiceRuns(scm::Service* service) {
  if (!SCManager) SCManager = scm::OpenManager(scm::kManagerAllAccess);
  if (!SCManager) return false;
  *service = scm::OpenService(SCManager, kServiceName, scm::kServiceAllAccess);
  if (!*service) return false;
  scm::ServiceStatus status{};
  scm::QueryStatus(*service, &status);
  return status.currentState == scm::kRunning;
}

// It runs but does not answer: most likely the cable; restart it.
void TForm1::RestartUnansweringService(const scm::Service& service) {
  lblDomainNameAnswer->SetCaption(kCableDisconnected);
  lblOnLine->SetCaption(kOnLineUnknown);
  scm::ServiceStatus status{};
  scm::QueryStatus(service, &status);
  switch (status.currentState) {
    case scm::kStopped:
    case scm::kPaused:
    case scm::kStopPending:
    case scm::kPausePending:
      break;
    default:
      scm::SendControl(service, scm::kControlStop, &status);
      break;
  }
  WaitForState(service, &status, scm::kStopped, 0, nullptr, false);
  lblStatus->SetCaption(kRestartingCheckCables);
  plat::Sleep(kSettleMs);
  scm::QueryStatus(service, &status);
  if (status.currentState == scm::kStopped) scm::StartService(service, 0, nullptr);
  WaitForState(service, &status, scm::kRunning, 0, nullptr, false);
}

void TForm1::RefreshStatus() {
  if (Busy != 0) return;
  scm::Service service;
  try {
    Busy = 1;
    ++RefreshCount;
    ResetStatusLabels();
    plat::Sleep(kSettleMs);
    StatusRecord record;
    if (ReadStatusFile(&record)) {
      lblStatus->SetCaption(kActionCompleted);
      if (RefreshCount % kRefreshesPerCheckText != 0 && record.Minutes == 0) {
        lblStatus->SetCaption(kCheckingOnLine);
      }
      bool running = ServiceRuns(&service);
      if (running) {
        const std::string address = FieldText(record.Address, sizeof record.Address);
        running = CheckConnection(address.c_str(), record.Port);
        if (!running) RestartUnansweringService(service);
      }
      lblOnLine->SetCaption(running ? kOnLine : kOffLine);
    }
  } catch (...) {
  }
  Busy = 0;
  if (service) service.Close();
}

bool TForm1::CheckConnection(const char* address, int port) {
  plat::net::Socket s = plat::net::kInvalidSocket;
  try {
    s = plat::net::CreateTcpSocket();
    const uint16_t port16 = static_cast<uint16_t>(port & 0xFFFF);
    const bool connected =
        s != plat::net::kInvalidSocket &&
        plat::net::ConnectTimeout(s, address, port16, kProbeConnectTimeoutMs) == 0;
    int sent = 0;
    if (connected) sent = plat::net::Send(s, kProbe, kProbeLength, 0);
    plat::net::CloseSocket(s);
    return connected && sent > 0;
  } catch (...) {
    if (s != plat::net::kInvalidSocket) plat::net::CloseSocket(s);
    return false;
  }
}

}  // namespace vostrel
