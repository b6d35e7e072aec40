// TPageProcessor's request dispatcher: splits the request line, checks the
// path and routes the request to the file responder, the error responses or
// the journal, building the whole response in memory.
#include "server/http/Tpageprocessor.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/Unitencryption.h"
#include "platform/memory/memory.h"
#include "platform/threads/threads.h"
#include "server/http/TextBuffer.h"

namespace vostrel {
namespace {

// The server identification header, scrambled: first byte as is, every later
// byte raised by 50. It restores to 46 characters of whole header lines and
// a NUL; the last bytes restore to NULs as well.
constexpr unsigned char kStoredServerHeader[52] = {
    0x53, 0x97, 0xA4, 0xA8, 0x97, 0xA4, 0x6C, 0x52, 0x88, 0xA1, 0xA5, 0xA6, 0xA4,
    0x97, 0x9E, 0x52, 0x89, 0x97, 0x94, 0x52, 0x85, 0x97, 0xA4, 0xA8, 0x97, 0xA4,
    0x61, 0x63, 0x60, 0x63, 0x60, 0x67, 0x52, 0x5A, 0x89, 0x9B, 0xA0, 0x65, 0x64,
    0x52, 0xAA, 0x6A, 0x68, 0x5B, 0x3F, 0x3C, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32};

constexpr char kTooLargePiece[] = "ClientDataTooLarge.htm";
constexpr char kBadPiece[] = "AABadFileName.htm";
constexpr char kIndexName[] = " \\index.htm";  // the piece that "/" stands for
constexpr char kRootPiece[] = " \\";
constexpr char kJournalAdmin[] = "JOURNAL_ADMIN";
constexpr char kJournalShow[] = "JOURNAL_SHOW";
constexpr int kLogOnPageAction = 1;  // RunJournalAction's code for the log-on form

// A zero-filled buffer from the platform allocator (which tests can refuse).
char* NewZeroedBuffer(int64_t size) {
  if (size <= 0) return nullptr;
  char* p = plat::AllocateBuffer(static_cast<size_t>(size));
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

}  // namespace

TPageProcessor::TPageProcessor(int32_t size, plat::Mutex* serverLock) : ServerLock(serverLock) {
  std::memset(JournalPassword, 0, sizeof JournalPassword);
  std::memset(DocumentRoot, 0, sizeof DocumentRoot);
  Response = NewZeroedBuffer(size);
  ResponseSize = Response != nullptr ? size : 0;
  ContentStartSize = size;
  Length = size;
  std::memset(ServerHeader, 0, sizeof ServerHeader);
  std::memcpy(ServerHeader, kStoredServerHeader, sizeof kStoredServerHeader);
  RestoreText(ServerHeader);
}

TPageProcessor::~TPageProcessor() {
  plat::FreeBuffer(Response);
  plat::FreeBuffer(Content);
}

int64_t TPageProcessor::RoomOf(const char* buffer) const {
  if (buffer == nullptr) return -1;
  auto within = [buffer](const char* start, int32_t size) {
    return start != nullptr && buffer >= start && buffer < start + size;
  };
  if (within(Response, ResponseSize)) return Response + ResponseSize - buffer;
  if (within(Content, ContentSize)) return Content + ContentSize - buffer;
  return -1;
}

int32_t TPageProcessor::GetLength() const { return Length; }

void TPageProcessor::GetPieceOfRequest(int index, const char* request, char* out) {
  try {
    if (out == nullptr) return;
    size_t length = request != nullptr ? std::strlen(request) : 0;
    if (length >= static_cast<size_t>(kTooLargeRequest)) {
      CopyText(out, kTextSize, kTooLargePiece);
      return;
    }
    std::memset(out, 0, kTextSize);
    const size_t looked = length < static_cast<size_t>(kTextSize) ? length : kTextSize;
    // Piece ends: 0, then every space after the first character. Only the
    // two ends around the piece are kept (this runs twice per request).
    if (index < 1) {
      CopyText(out, kTextSize, kBadPiece);
      return;
    }
    size_t start = 0;
    size_t end = 0;
    int endsSeen = 1;  // the end at 0
    for (size_t i = 1; i < looked && endsSeen <= index; ++i) {
      if (request[i] != ' ') continue;
      if (endsSeen == index - 1) start = i;
      if (endsSeen == index) end = i;
      ++endsSeen;
    }
    if (endsSeen <= index) {
      CopyText(out, kTextSize, kBadPiece);
      return;
    }
    if (end <= start || end >= static_cast<size_t>(kTextSize)) {
      CopyText(out, kTextSize, kBadPiece);
      return;
    }
    std::memcpy(out, request + start, end - start);
  } catch (...) {
    LogError("Server Error: GetPieceOfRequest()");
  }
}

void TPageProcessor::FixFileName(char* piece) {
  try {
    if (piece == nullptr) return;
    for (int i = 0; i < kTextSize; ++i) {
      if (piece[i] == '/') piece[i] = '\\';
    }
  } catch (...) {
    LogError("Server Error: FixFileName()");
  }
}

bool TPageProcessor::IsAllowedFileName(const char* name) {
  if (name == nullptr) return false;
  // The first character is the path's own slash; what follows may hold no
  // escape and at most one dot, so ".." can never appear.
  int dots = 0;
  for (int i = 1; i < kTextSize - 1 && name[i - 1] != '\0' && name[i] != '\0'; ++i) {
    if (name[i] == '%') return false;
    if (name[i] == '.' && ++dots > 1) return false;
  }
  return true;
}

bool TPageProcessor::GrowResponseBuffer(int32_t n) {
  if (!GrowResponseBufferForContent(n)) return false;
  std::memset(Response + kHeaderArea, 0, ResponseSize - kHeaderArea);
  return true;
}

bool TPageProcessor::GrowResponseBufferForContent(int32_t n) {
  try {
    if (n < 0 || n > INT32_MAX - kHeaderArea) return false;
    // The new buffer first: when it cannot be had, the old one still carries
    // the error response.
    char* fresh = plat::AllocateBuffer(static_cast<size_t>(n) + kHeaderArea);
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, kHeaderArea);
    plat::FreeBuffer(Response);
    Response = fresh;
    ResponseSize = n + kHeaderArea;
    Length = kHeaderArea;
    return true;
  } catch (...) {
    return false;
  }
}

void TPageProcessor::WriteLog(uint8_t kind, int32_t size, const char* text, uint8_t withSize) {
  vostrel::WriteLog(ServerLock, kind, size, text, withSize);
}

void TPageProcessor::LogError(const char* text) { WriteLog(kLogBinary, 1, text, 0); }

char* TPageProcessor::FinishError(int code) {
  BuildErrorResponse(code, Response);
  Length = static_cast<int32_t>(TextLength(Response, ResponseSize));
  return Response;
}

char* TPageProcessor::AnswerFromJournal(char* request, bool post) {
  if (!GrowResponseBuffer(kJournalArea)) {
    Length = kOutOfMemoryLength;
    return const_cast<char*>(kOutOfMemoryText);
  }
  int result = 0;
  if (post) {
    result = HandleJournalPost(request, Response);
  } else {
    RunJournalAction(request, Response, kLogOnPageAction);
  }
  Length = static_cast<int32_t>(TextLength(Response, ResponseSize));
  return result != 0 ? FinishError(kForbiddenCode) : Response;
}

bool TPageProcessor::ResolveFileName(const char* request, char* name, char* pathText) {
  CopyText(pathText, kTextSize, DocumentRoot);
  GetPieceOfRequest(2, request, name);
  FixFileName(name);
  if (!IsAllowedFileName(name + 1)) return false;
  if (std::strcmp(name, kRootPiece) == 0) {
    CopyText(name, kTextSize, kIndexName);
  } else if (!AppendText(pathText, kTextSize, name + 2)) {
    // Too long to name a file below the root; cut, it is only logged.
    const size_t used = TextLength(pathText, kTextSize);
    CopyText(pathText + used, kTextSize - used, name + 2);
  }
  return true;
}

char* TPageProcessor::AssembleResponse(char* content, int32_t contentLength, bool lowMemory,
                                       bool textFlag, bool headOnly) {
  // A file was read straight into Response behind its header area; a
  // journal page still sits in Content and is copied after the header.
  const bool inPlace = content != nullptr && content == Response + kHeaderArea;
  if (!inPlace && !GrowResponseBufferForContent(contentLength < 0 ? 0 : contentLength)) {
    return FinishError(kLowMemoryCode);
  }
  // The buffer ends up zero-filled but for header and content, as a fully
  // zeroed one would be; each byte of a large file is written only once.
  // Bytes of a file read in place are never sent beyond Length.
  auto zeroFrom = [this, inPlace](int64_t at) {
    if (!inPlace && at < ResponseSize) std::memset(Response + at, 0, ResponseSize - at);
  };
  char lengthText[kLengthTextSize] = {};
  std::to_chars(lengthText, lengthText + sizeof lengthText - 1, contentLength);
  if (lowMemory || content == nullptr || contentLength <= 0 ||
      !BuildResponseHeader(Response, ServerHeader, lengthText, textFlag)) {
    zeroFrom(kHeaderArea);
    return FinishError(lowMemory || (content != nullptr && contentLength > 0) ? kLowMemoryCode
                                                                              : kNotFoundCode);
  }
  const int32_t headerLength = static_cast<int32_t>(TextLength(Response, ResponseSize));
  if (headOnly) {
    zeroFrom(kHeaderArea);
    Length = headerLength;
    return Response;
  }
  if (inPlace) {
    // The header moves up against the file, which is never copied.
    // Only the header's old bytes and its terminator need zeroing: the
    // rest of the header area has been zero since the buffer was made.
    char* start = Response + kHeaderArea - headerLength;
    std::memmove(start, Response, headerLength);
    std::memset(Response, 0, std::min<int32_t>(headerLength + 1, kHeaderArea - headerLength));
    Length = headerLength + contentLength;
    return start;
  }
  if (static_cast<int64_t>(headerLength) + contentLength > ResponseSize) {
    zeroFrom(kHeaderArea);
    std::memset(Response, 0, kHeaderArea);
    return FinishError(kLowMemoryCode);
  }
  std::memcpy(Response + headerLength, content, contentLength);
  zeroFrom(static_cast<int64_t>(headerLength) + contentLength);
  Length = headerLength + contentLength;
  return Response;
}

char* TPageProcessor::GetNormalPage(char* request) {
  try {
    plat::Sleep(kResponsePauseMs);
    if (Response == nullptr) {
      Length = 0;
      return nullptr;
    }
    char noRequest[1] = {};
    if (request == nullptr) request = noRequest;

    char method[kTextSize];
    GetPieceOfRequest(1, request, method);
    const bool isGet = std::strncmp(method, "GET", 3) == 0;
    const bool isHead = std::strncmp(method, "HEAD", 4) == 0;
    if (std::strncmp(method, "POST", 4) == 0) return AnswerFromJournal(request, true);
    if (!isGet && !isHead) return FinishError(kUnknownErrorCode);

    char name[kTextSize];
    char pathText[kTextSize];
    if (!ResolveFileName(request, name, pathText)) return FinishError(kForbiddenCode);
    const char* filePart = name + 2;
    if (std::strncmp(filePart, kJournalAdmin, sizeof kJournalAdmin - 1) == 0) {
      return AnswerFromJournal(request, false);
    }

    char* content = nullptr;
    int32_t contentLength = 0;
    bool lowMemory = false;
    bool textFlag = true;
    if (std::strncmp(filePart, kJournalShow, sizeof kJournalShow - 1) == 0) {
      if (Content == nullptr) {
        Content = NewZeroedBuffer(ContentStartSize);
        ContentSize = Content != nullptr ? ContentStartSize : 0;
      }
      if (Content != nullptr) {
        std::memset(Content, 0, ContentSize);
        if (GetJournalPage(request, Content, &contentLength) == kDatabaseErrorCode) {
          return FinishError(kDatabaseErrorCode);
        }
        // The renderer may have moved the page into a larger Content.
        content = Content;
        if (contentLength > ContentSize) contentLength = ContentSize;
      }
    } else {
      textFlag = IsHtmlFile(name, &content, &contentLength, &lowMemory);
      LogRequest(lowMemory, textFlag, contentLength, pathText, request);
    }
    return AssembleResponse(content, contentLength, lowMemory, textFlag, isHead);
  } catch (...) {
    LogError("Server Error: GetNormalPage()");
    return nullptr;
  }
}

}  // namespace vostrel
