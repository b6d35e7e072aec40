// The service entry of vostreld: the service's main procedure, its control
// handler and its status reports.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/locks/locks.h"
#include "platform/threads/threads.h"
#include "server/ServerGlobals.h"  // StopEvent, ServerEndCause
#include "server/ServerLimits.h"

namespace vostrel {

constexpr uint32_t kServiceWaitHintMs = 30000;  // every report's wait hint
constexpr uint32_t kStopPollMs = 1000;          // slices of the wait for the stop event
constexpr int kRunFlagPasses = 100;
constexpr uint32_t kRunFlagLockWaitMs = 500;
constexpr uint32_t kStoreUsersWaitMs = 15000;   // how long the stop waits for workers to let go of the store
constexpr uint32_t kStoreUsersPollMs = 10;

// The procedure of the server thread; webmain in vostreld (tests put their own).
extern plat::ThreadProc ServerThread;

void ServiceMain(uint32_t argc, char** argv);
void ServiceCtrlHandler(uint32_t control);
// serviceExitCode: 0, or why the service stopped (reported with the
// win32 exit code ERROR_SERVICE_SPECIFIC_ERROR).
bool ReportServiceStatus(uint32_t state, uint32_t waitHint, uint32_t serviceExitCode = 0);
void IssueStopEvent();
void ServiceNote(const char* text);

}  // namespace vostrel
