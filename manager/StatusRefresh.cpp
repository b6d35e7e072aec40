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
constexpr uint32_t kRefreshesPerCheckText = 6;
// The probe gives up on an unreachable address after this long rather than
// the system's default of minutes, which would freeze the window.
constexpr uint32_t kProbeConnectTimeoutMs = 5000;

constexpr int32_t kHighestPort = 65535;

// The counters only count up: shown unsigned, so a count past 2^31 never
// reads as a negative number.
std::string Number(uint32_t value) { return std::to_string(value); }
std::string Number(int32_t value) { return Number(static_cast<uint32_t>(value)); }

// A text field of the record up to its first zero byte, never past its end.
std::string FieldText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

bool Terminated(const char* field, std::size_t width) { return strnlen(field, width) < width; }

// Four parts of 0 to 255 in decimal without leading zeros, as the server is
// given its address: the socket library would read a leading zero as octal,
// and a name or a shortened form is no address the server can listen on.
bool DottedAddress(const std::string& text) {
  std::size_t i = 0;
  for (int part = 1;; ++part) {
    const std::size_t first = i;
    unsigned value = 0;
    while (i < text.size() && i - first < 3 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - first;
    if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0')) return false;
    if (i == text.size()) return part == 4;
    if (part == 4 || text[i] != '.') return false;
    ++i;
  }
}

// Whether a whole record is one the server could have written: both texts
// end inside their fields, the reserved word is 0, and the address and port
// are ones the server can listen on and the probe can reach. The counters
// have no bounds to check.
bool Plausible(const StatusRecord& record) {
  if (!Terminated(record.Address, sizeof record.Address) ||
      !Terminated(record.LastRequest, sizeof record.LastRequest) || record.Reserved != 0) {
    return false;
  }
  if (record.Port < 1 || record.Port > kHighestPort) return false;
  const std::string address = FieldText(record.Address, sizeof record.Address);
  // 255.255.255.255 is dotted, but no listener's, and the one text the
  // socket library cannot tell from a bad one.
  return DottedAddress(address) && plat::net::InetAddr(address.c_str()) != plat::net::kInaddrNone;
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

TForm1::StatusFile TForm1::ReadStatusFile(StatusRecord* record) {
  char windows[plat::kMaxPath] = {};
  const unsigned length = plat::GetWindowsDirectory(windows, sizeof windows);
  if (length == 0 || length >= sizeof windows) {
    lblStatus->SetCaption(kWaitingForRefresh);
    return StatusFile::None;
  }
  const std::string path = std::string(windows) + kStatusFileName;
  plat::FileStatus fileStatus;
  plat::File file;
  if (plat::GetFileStatus(path, &fileStatus) && fileStatus.size != 0) {
    file = plat::File::Open(path, "rb");
  }
  // One byte more than a record, to tell a whole record from a longer file.
  char bytes[sizeof *record + 1] = {};
  const std::size_t got = file.IsOpen() ? file.Read(bytes, 1, sizeof bytes) : 0;
  file.Close();
  if (got == 0) {
    // Missing, empty (also when the server started afresh since the size
    // was asked), or there but not readable by us: all said alike.
    lblStatus->SetCaption(kCouldNotOpenStatistics);
    return StatusFile::None;
  }
  std::memcpy(record, bytes, sizeof *record);
  if (got != sizeof *record || !Plausible(*record)) return StatusFile::Damaged;
  ShowRecord(*record);
  return StatusFile::Whole;
}

void TForm1::ShowRecord(const StatusRecord& record) {
  lbl_AddressAnswer->SetCaption(FieldText(record.Address, sizeof record.Address));
  lbl_PortAnswer->SetCaption(Number(record.Port));
  lblHighLoads->SetCaption(Number(record.HighLoads));
  lblTimeSince->SetCaption(Number(record.Minutes));
  lblHeadRequests->SetCaption(Number(record.HeadRequests));
  lblGetRequests->SetCaption(Number(record.GetRequests));
  lblPostRequests->SetCaption(Number(record.PostRequests));
  lblResponseCountAnswer->SetCaption(Number(record.Responses));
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
    const StatusFile read = ReadStatusFile(&record);
    if (read == StatusFile::Damaged) {
      // No address and port to probe: whether the server answers is not
      // known, and a service that may well be healthy is left alone.
      SetValueLabels(kUnavailable);
      lblStatus->SetCaption(kStatisticsDamaged);
      lblOnLine->SetCaption(ServiceRuns(&service) ? kOnLineUnknown : kOffLine);
    } else if (read == StatusFile::Whole) {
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
