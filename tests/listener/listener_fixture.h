// Test fixture for the listener: a fresh machine folder (VOSTREL_MACHINE) per
// test with its system folder, the server lock, and helpers for files and
// loopback sockets.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/locks/locks.h"
#include "platform/sockets/sockets.h"
#include "platform/threads/threads.h"
#include "server/ServerGlobals.h"
#include "server/http/log/ServerLog.h"
#include "server/listener/Listener.h"
#include "server/store/TAsDB.h"
#include "support/ports.h"
#include "support/temp_machine.h"

using testsupport::FreeLoopbackPort;
using testsupport::ReadWindowsFile;
using testsupport::WriteWindowsFile;

class ListenerMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    vostrel::CloseServerLog();  // the next entry opens this machine's log
    lock_ = std::make_unique<plat::Mutex>();
    vostrel::ServerLock = lock_.get();
    vostrel::ServerRunning = 1;
    // Held for the whole test, so a server's clean-up leaves the test's sockets alone.
    plat::net::Startup();
  }

  void TearDown() override {
    plat::net::Cleanup();
    vostrel::CloseServerLog();
    vostrel::ServerLock = nullptr;
    lock_.reset();
  }

  std::string ReadLog() const { return ReadWindowsFile("C:\\WINDOWS\\system\\VostrelWeb.log"); }

  // What a server thread leaves once it has ended: its workers are waited
  // for (none may outlive the test's lock and machine), the listener's
  // tables cleared and the journal store closed.
  static void EndServerLeftovers() {
    for (int slot = 0; slot < vostrel::kWorkerSlots; ++slot) {
      if (vostrel::WorkerThreads[slot].IsValid()) vostrel::WorkerThreads[slot].Join();
    }
    vostrel::ClearListenerTables();
    if (vostrel::JournalStore != nullptr) {
      vostrel::JournalStore->Close(0);
      delete vostrel::JournalStore;
      vostrel::JournalStore = nullptr;
    }
  }

  // Connects (retrying while the server starts), sends the request, and
  // returns what arrives until the server closes; "" when no connection
  // could be had, or once `ended` (the server thread's end) turns true.
  static std::string Exchange(uint16_t port, const std::string& request,
                              const std::atomic<bool>* ended = nullptr) {
    for (int attempt = 0; attempt < 100 && !(ended != nullptr && ended->load()); ++attempt) {
      const plat::net::Socket s = plat::net::CreateTcpSocket();
      if (plat::net::Connect(s, "127.0.0.1", port) != 0) {
        plat::net::CloseSocket(s);
        plat::Sleep(50);
        continue;
      }
      plat::net::Send(s, request.data(), static_cast<int>(request.size()), 0);
      std::string reply;
      char buf[4096];
      int n;
      while ((n = plat::net::RecvTimeout(s, buf, sizeof buf, 0, 20000)) > 0) reply.append(buf, n);
      plat::net::CloseSocket(s);
      return reply;
    }
    return "";
  }

  testsupport::ScopedMachine machine_{"listener"};
  std::unique_ptr<plat::Mutex> lock_;
};

// A connected pair on loopback: {client, server side}.
struct SocketPair {
  plat::net::Socket client = plat::net::kInvalidSocket;
  plat::net::Socket server = plat::net::kInvalidSocket;
};

inline SocketPair MakeSocketPair() {
  SocketPair pair;
  const plat::net::Socket listening = plat::net::CreateTcpSocket();
  uint16_t port = 0;
  for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
    const uint16_t candidate = testsupport::RandomPortCandidate();
    if (plat::net::Bind(listening, "127.0.0.1", candidate) == 0) port = candidate;
  }
  if (port == 0 || plat::net::Listen(listening, 1) != 0) return pair;
  pair.client = plat::net::CreateTcpSocket();
  if (plat::net::Connect(pair.client, "127.0.0.1", port) != 0) return pair;
  plat::net::PeerAddress peer;
  pair.server = plat::net::Accept(listening, &peer);
  plat::net::CloseSocket(listening);
  return pair;
}
