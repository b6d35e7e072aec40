// A scripted service control manager for the applets' headless tests: the
// service "vostrelserver", whose state changes a given time after a stop or
// start request as the applet's polls (on the fake clock) see it, and which
// can be created and deleted.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/scm/scm.h"
#include "platform/threads/threads.h"

namespace testsupport {

namespace scm = plat::scm;

constexpr int kNever = -1;

struct ScriptedService {
  bool managerAvailable = true;
  bool installed = true;
  bool acceptsStop = true;
  uint32_t state = scm::kRunning;
  int stopDelayMs = 1000;   // from the stop request to STOPPED; kNever
  int startDelayMs = 1000;  // from StartService to RUNNING; kNever
  uint32_t createError = 0; // CreateService fails with this code when not 0
  uint32_t deleteError = 0; // DeleteService fails with this code when not 0

  // What the applet did.
  int queries = 0;
  int stopsSent = 0;
  int starts = 0;
  int creates = 0;
  int deletes = 0;
  scm::ServiceConfig created;
  std::function<void()> onQuery;  // at every status query
  std::function<void()> onStart;  // at every start request

  uint32_t changeAt = 0;

  void Advance(uint32_t now) {
    if (state == scm::kStopPending && stopDelayMs != kNever && now - changeAt >= uint32_t(stopDelayMs)) {
      state = scm::kStopped;
    }
    if (state == scm::kStartPending && startDelayMs != kNever && now - changeAt >= uint32_t(startDelayMs)) {
      state = scm::kRunning;
    }
  }

  scm::ControllerScript Script() {
    scm::ControllerScript s;
    s.openManager = [this] { return managerAvailable; };
    s.openService = [this](const std::string& name) { return installed && name == "vostrelserver"; };
    s.queryStatus = [this](const std::string&, scm::ServiceStatus* st) {
      Advance(plat::GetTickCount());
      ++queries;
      if (onQuery) onQuery();
      *st = scm::ServiceStatus{};
      st->currentState = state;
      return true;
    };
    s.sendControl = [this](const std::string&, uint32_t control, scm::ServiceStatus* st) {
      Advance(plat::GetTickCount());
      *st = scm::ServiceStatus{};
      st->currentState = state;
      if (control != scm::kControlStop || state == scm::kStopped) {
        scm::SetLastError(scm::kErrServiceNotActive);
        return false;
      }
      if (!acceptsStop || state != scm::kRunning) {
        scm::SetLastError(scm::kErrServiceCannotAcceptControl);
        return false;
      }
      ++stopsSent;
      state = scm::kStopPending;
      changeAt = plat::GetTickCount();
      st->currentState = state;
      return true;
    };
    s.startService = [this](const std::string&) {
      ++starts;
      if (onStart) onStart();
      if (state != scm::kStopped) {
        scm::SetLastError(scm::kErrServiceAlreadyRunning);
        return false;
      }
      state = scm::kStartPending;
      changeAt = plat::GetTickCount();
      return true;
    };
    s.createService = [this](const scm::ServiceConfig& config) {
      ++creates;
      if (createError != 0) {
        scm::SetLastError(createError);
        return false;
      }
      created = config;
      installed = true;
      state = scm::kStopped;
      return true;
    };
    s.deleteService = [this](const std::string&) {
      ++deletes;
      if (deleteError != 0) {
        scm::SetLastError(deleteError);
        return false;
      }
      installed = false;
      return true;
    };
    return s;
  }
};

}  // namespace testsupport
