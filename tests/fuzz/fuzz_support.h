// What the fuzz targets share: one temporary machine for the whole run (a
// document root, a journal store, the locks wired as a worker wires them) and
// a fake clock, so the server's fixed sleeps cost nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/locks/locks.h"
#include "platform/threads/fake_clock.h"
#include "server/http/Tpageprocessor.h"
#include "server/listener/ServerGlobals.h"
#include "server/listener/ServerLog.h"
#include "server/store/TAsDB.h"
#include "support/temp_machine.h"

namespace vostrel::fuzzing {

constexpr char kFuzzRoot[] = "C:\\www\\";
constexpr char kFuzzPassword[] = "pw";
constexpr char kStorePath[] = "C:\\WINDOWS\\system\\VostrelBlog.VDB";
constexpr char kStoreDirectory[] = "C:\\WINDOWS\\system";
// The log grows by an entry per request; it is started afresh this often.
constexpr int kInputsPerLog = 2000;

class FuzzMachine {
 public:
  // The one machine of the process, made on first use.
  static FuzzMachine& Get() {
    static FuzzMachine* machine = new FuzzMachine();  // lives until the process ends
    return *machine;
  }

  // A processor as ProcessRequest makes one; withStore false leaves the
  // journal without its store, as after a failed store open.
  std::unique_ptr<TPageProcessor> NewProcessor(bool withStore = true) {
    auto p = std::make_unique<TPageProcessor>(kProcessorSize, &serverLock_);
    std::snprintf(p->DocumentRoot, sizeof p->DocumentRoot, "%s", kFuzzRoot);
    std::snprintf(p->JournalPassword, sizeof p->JournalPassword, "%s", kFuzzPassword);
    p->JournalLock = withStore && store_ ? &journalLock_ : nullptr;
    p->Store = withStore ? store_.get() : nullptr;
    // A peer on this host, so a log-on reads the request's X-Forwarded-For;
    // no hold-off table, which would soon refuse every log-on of the run.
    const uint8_t loopback[4] = {127, 0, 0, 1};  // network order is byte order
    std::memcpy(&p->PeerIPv4, loopback, sizeof loopback);
    return p;
  }

  // Serves the request text as a worker would (at most 10000 bytes, cut at
  // the first zero byte) and touches every byte of the answer, so a length
  // past the buffer shows as a sanitizer report.
  std::string Serve(const std::string& request, bool withStore = true) {
    CountInput();
    auto p = NewProcessor(withStore);
    std::vector<char> text(kRequestBufferSize + 1, '\0');
    std::memcpy(text.data(), request.data(), std::min<std::size_t>(request.size(), kRequestBufferSize));
    const char* bytes = p->GetNormalPage(text.data());
    if (bytes == nullptr) return std::string();
    const int32_t length = p->GetLength();
    if (length < 0) __builtin_trap();
    return std::string(bytes, static_cast<std::size_t>(length));
  }

  TAsDB* Store() { return store_.get(); }

  // Every so often the store starts empty again: saves under new keys fill
  // its records area, and a full store refuses every new page.
  void RenewStoreEvery(int every) {
    if (++saves_ % every != 0) return;
    store_->Close(0);
    store_.reset();
    plat::DeleteFile(kStorePath);
    // The store's lock-file folder: without it every open waits out its retries.
    std::filesystem::create_directories(machine_.Native("e/quillbook"));
    store_ = std::make_unique<TAsDB>();
    if (store_->Open(kStorePath, kStoreDirectory, 1).Code != 0) __builtin_trap();
    JournalStore = store_.get();
  }
  const testsupport::ScopedMachine& Machine() const { return machine_; }

 private:
  FuzzMachine() {
    if (!machine_.ok()) __builtin_trap();
    ServerLock = &serverLock_;
    std::snprintf(ConfigRoot, sizeof ConfigRoot, "%s", kFuzzRoot);
    std::snprintf(ConfigPassword, sizeof ConfigPassword, "%s", kFuzzPassword);
    testsupport::WriteWholeFile(machine_.Native("c/www/a.htm"), "<html><body>a</body></html>\n");
    testsupport::WriteWholeFile(machine_.Native("c/www/b.bin"), std::string("\x00\x01\x02\xff", 4));
    testsupport::WriteWholeFile(machine_.Native("c/www/docs/c.txt"), "plain text\r\n");
    testsupport::WriteWholeFile(machine_.Native("c/www/images/VBlogHeader.PNG"), "\x89PNG");
    testsupport::WriteWholeFile(machine_.Native("c/Program Files/Vostrel Web Server/images/VBlogLeft.PNG"),
                                "\x89PNG");
    // The store's lock-file folder: without it every open waits out its retries.
    std::filesystem::create_directories(machine_.Native("e/quillbook"));
    store_ = std::make_unique<TAsDB>();
    if (store_->Open(kStorePath, kStoreDirectory, 1).Code != 0) __builtin_trap();
    JournalStore = store_.get();
    JournalLock = &journalLock_;
  }

  void CountInput() {
    if (++inputs_ % kInputsPerLog != 0) return;
    CloseServerLog();
    plat::DeleteFile("C:\\WINDOWS\\system\\VostrelWeb.log");
  }

  testsupport::ScopedMachine machine_{"fuzz", testsupport::MemoryFolder()};
  plat::FakeClock clock_;
  plat::Mutex serverLock_;
  plat::Mutex journalLock_;
  std::unique_ptr<TAsDB> store_;
  long inputs_ = 0;
  long saves_ = 0;
};

}  // namespace vostrel::fuzzing
