// Program entry of vostreld: hands the process to the service control
// manager's dispatcher, which runs ServiceMain.
#include "platform/memory/memory.h"
#include "platform/scm/scm.h"
#include "platform/threads/threads.h"
#include "server/service/ServiceEntry.h"

namespace {
// Responses of files, and the journal's megabyte, are mappings of their own
// from this size on, so memory of large responses goes back to the system
// when they end rather than staying with the process.
constexpr std::size_t kOwnMappingFrom = 256 * 1024;
}  // namespace

int main() {
  plat::ReturnBlocksToSystemFrom(kOwnMappingFrom);
  const plat::scm::DispatchEntry table[] = {{"", vostrel::ServiceMain}, {nullptr, nullptr}};
  const bool dispatched = plat::scm::RunDispatcher(table);
  if (!dispatched) vostrel::ServiceNote("Could not start Vostrel web server");
  // The listener may sit in accept and workers may still run: end here,
  // without static destructors racing them.
  plat::ExitProcess(dispatched ? 1 : 0);
}
