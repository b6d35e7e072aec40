// Fuzz target: TAsDB open, read and write on arbitrary store files. Whatever
// the file holds, the store never ends the process, and an open that refuses
// the file leaves it byte for byte as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/threads/fake_clock.h"
#include "platform/threads/threads.h"
#include "server/store/StoreFormat.h"
#include "server/store/TAsDB.h"
#include "support/temp_machine.h"

namespace {

using vostrel::TAsDB;
using vostrel::TAsDBRecord;

constexpr char kPath[] = "C:\\WINDOWS\\system\\Fuzzed.VDB";
constexpr char kDirectory[] = "C:\\WINDOWS\\system";
constexpr int kTemplateKeys = 9;  // keys 1..9 share one slot, so they form a chain
constexpr int kPatchSize = 9;     // region, offset (4), value (4)
constexpr int kMaxPatches = 16;
constexpr int kOpSize = 3;        // kind, key, index number

[[noreturn]] void TrapOnExit(int) { __builtin_trap(); }

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TAsDBRecord MakeRecord(int32_t key, int32_t indexNumber, uint8_t seed) {
  TAsDBRecord r;
  std::memset(&r, 0, sizeof r);
  r.Key = key;
  r.IndexNumber = indexNumber;
  for (int i = 0; i < vostrel::RecordPayloadSize; ++i)
    r.Payload[i] = static_cast<unsigned char>(seed + i * 7 + key);
  return r;
}

int32_t PickKey(uint8_t b) {
  static constexpr int32_t kEdges[] = {vostrel::MaxKey, vostrel::MaxKey + 1, -1, 9999997, 5000000,
                                      1000000, 100, 11};
  if (b < 200) return b % 16;
  return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
}

struct Machine {
  Machine() {
    if (!machine.ok()) __builtin_trap();
    plat::SetExitHookForTest(&TrapOnExit);
    // The store's lock-file folder: without it every open waits out its retries.
    std::filesystem::create_directories(machine.Native("e/quillbook"));
    {
      TAsDB db;
      if (db.Open(kPath, kDirectory, 1).Code != 0) __builtin_trap();
      for (int key = 1; key <= kTemplateKeys; ++key)
        if (db.WriteRecord(MakeRecord(key, 1, 1), key, key, 1).Code != 0) __builtin_trap();
      db.WriteRecord(MakeRecord(vostrel::MaxKey, 4, 2), vostrel::MaxKey, vostrel::MaxKey, 4);
      db.Close(0);
    }
    native = plat::ToNativePath(kPath);
    std::string bytes = testsupport::ReadWholeFile(native);
    storeTemplate.assign(bytes.begin(), bytes.end());
    if (storeTemplate.size() < static_cast<std::size_t>(vostrel::RecordsOffset)) __builtin_trap();
  }
  testsupport::ScopedMachine machine{"fuzzstore", testsupport::MemoryFolder()};
  plat::FakeClock clock;
  std::string native;
  std::vector<uint8_t> storeTemplate;
};

Machine& TheMachine() {
  static Machine* m = new Machine();
  return *m;
}

// The file this input stands for; false when there is to be none.
bool MakeFile(const uint8_t*& data, std::size_t& size, std::vector<uint8_t>* file) {
  const Machine& m = TheMachine();
  const uint8_t shape = data[0] % 4;
  ++data, --size;
  if (shape == 3) return false;
  if (shape == 2) {  // a short file of the input's bytes
    const std::size_t n = std::min<std::size_t>(size, 4096);
    file->assign(data, data + n);
    data += n, size -= n;
    return true;
  }
  *file = m.storeTemplate;
  if (shape == 1) file->back() = 1;  // no zero tail: the open grows the file
  int patches = size > 0 ? data[0] % (kMaxPatches + 1) : 0;
  if (size > 0) ++data, --size;
  for (; patches > 0 && size >= kPatchSize; --patches, data += kPatchSize, size -= kPatchSize) {
    const uint32_t where = Word(data + 1);
    std::size_t at;
    switch (data[0] % 4) {
      case 0: at = where % vostrel::HeaderSize; break;
      case 1: at = vostrel::IndexAreaOffset + where % 64; break;
      case 2: at = vostrel::RecordsOffset + where % (12 * vostrel::RecordSize); break;
      default: at = where % file->size(); break;
    }
    if (at + 4 > file->size()) continue;
    std::memcpy(file->data() + at, data + 5, 4);
  }
  return true;
}

void RunOperations(TAsDB& db, const uint8_t* data, std::size_t size) {
  TAsDBRecord read;
  for (; size >= kOpSize; data += kOpSize, size -= kOpSize) {
    const int32_t key = PickKey(data[1]);
    const int32_t index = data[2] % 6;  // 0 and 5 are not index numbers
    switch (data[0] % 4) {
      case 0:
      case 1: {
        TAsDBRecord record = MakeRecord(key, index, data[0]);
        if (db.WriteRecord(record, key, key, index).Code != vostrel::ResultDone) break;
        // A write reported done reads back whole.
        if (db.ReadRecords(&read, key, key, index).Code != vostrel::ResultDone) __builtin_trap();
        if (read.Key != key || std::memcmp(read.Payload, record.Payload, sizeof read.Payload) != 0)
          __builtin_trap();
        break;
      }
      case 2: db.ReadRecords(&read, key, PickKey(data[0]), index); break;
      default:
        db.Close(0);
        db.Open(kPath, kDirectory, 1);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Machine& m = TheMachine();
  std::vector<uint8_t> file;
  if (MakeFile(data, size, &file)) {
    testsupport::WriteWholeFile(m.native, std::string(file.begin(), file.end()));
  } else {
    plat::DeleteFile(kPath);
  }
  TAsDB db;
  if (db.Open(kPath, kDirectory, 1).Code != vostrel::ResultDone && !file.empty()) {
    const std::string after = testsupport::ReadWholeFile(m.native);
    if (after.size() != file.size() || std::memcmp(after.data(), file.data(), file.size()) != 0)
      __builtin_trap();
  }
  RunOperations(db, data, size);
  db.Close(0);
  return 0;
}
