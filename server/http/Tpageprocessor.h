// TPageProcessor: the per-request context and response builder. The request
// dispatcher, static files and error responses live in server/http, the log
// writer in server/listener, the journal operations in server/journal.
#pragma once
#include <cstdint>

#include "server/ServerLimits.h"

namespace plat { class Mutex; }

namespace vostrel {

class TAsDB;
class TLogOnGuard;
struct JournalPageRecord;
struct PictureListing;

constexpr char kOutOfMemoryText[] = "Out of Memory.  Sorry.";
constexpr int32_t kOutOfMemoryLength = sizeof kOutOfMemoryText - 1;

// Log kinds (WriteLog): non-zero " Text  ", zero " Binary".
constexpr uint8_t kLogText = 1;
constexpr uint8_t kLogBinary = 0;

class TPageProcessor {
 public:
  TPageProcessor(int32_t size, plat::Mutex* serverLock);
  ~TPageProcessor();
  TPageProcessor(const TPageProcessor&) = delete;
  TPageProcessor& operator=(const TPageProcessor&) = delete;

  // The per-request fields the responders and the journal work on.
  char JournalPassword[kTextSize];
  plat::Mutex* JournalLock = nullptr;  // not owned; null without a store
  TAsDB* Store = nullptr;              // not owned
  char DocumentRoot[kTextSize];
  char* Response = nullptr;            // owned
  char* Content = nullptr;             // owned; made when a journal page needs it
  int32_t Length = 0;
  char ServerHeader[kTextSize];
  plat::Mutex* ServerLock = nullptr;   // not owned
  // The connection's peer, IPv4 in network order (0: unknown), and the
  // table of refused log-ons (not owned; null: refusals are logged, nobody
  // is held off). Both set by the worker.
  uint32_t PeerIPv4 = 0;
  TLogOnGuard* LogOnGuard = nullptr;
  // Allocated sizes of Response and Content, so nothing writes past them.
  int32_t ResponseSize = 0;
  int32_t ContentSize = 0;
  // The size Content is made with; a file is read into Response, so a
  // processor that serves one never needs Content.
  int32_t ContentStartSize = 0;

  // Bytes from buffer to the end of Response or Content when buffer points
  // into one of them, else -1 (a caller's own buffer of unknown size).
  int64_t RoomOf(const char* buffer) const;

  // Request dispatcher. The request is NUL-terminated and writable (the
  // journal's form reader cuts values in place).
  char* GetNormalPage(char* request);
  // GetNormalPage's steps: an error response as the answer; a journal
  // action's answer (the POST dispatch, or the log-on form); the file name
  // and the logged path of a GET or HEAD (false when the name is refused);
  // the header and content put together.
  char* FinishError(int code);
  char* AnswerFromJournal(char* request, bool post);
  bool ResolveFileName(const char* request, char* name, char* pathText);
  char* AssembleResponse(char* content, int32_t contentLength, bool lowMemory, bool textFlag,
                         bool headOnly);
  int32_t GetLength() const;
  void GetPieceOfRequest(int index, const char* request, char* out);
  void FixFileName(char* piece);
  bool IsAllowedFileName(const char* name);
  bool GrowResponseBuffer(int32_t n);
  // GrowResponseBuffer for a file's response: only the first kHeaderArea
  // bytes are zeroed; the caller fills or zeroes the rest.
  bool GrowResponseBufferForContent(int32_t n);
  void LogError(const char* text);

  // Static file responder.
  bool IsHtmlFile(const char* name, char** content, int32_t* length, bool* lowMemory);
  // noStore: the answer may hold the journal password (the log-on pages),
  // so the browser must keep no copy of it.
  bool BuildResponseHeader(char* response, const char* serverHeader, const char* lengthText,
                           bool textFlag, bool noStore = false);
  void LogRequest(bool lowMemory, bool textFlag, int32_t length, const char* pathText,
                  const char* request);
  void GetUserAgent(char* out, const char* request);

  // Error responses.
  void GetStatusMessage(char* out, int code);
  void BuildErrorResponse(int code, char* response);

  // Server log (server/listener).
  void WriteLog(uint8_t kind, int32_t size, const char* text, uint8_t withSize);

  // Journal (server/journal).
  void RunJournalAction(char* request, char* response, int code);
  int HandleJournalPost(char* request, char* response);
  int ClassifyJournalPost(char* request);
  bool CheckLogOn(char* request, char* response);
  void AddSecurityWarning(char* response);
  // Appends the page body to out and sets *length (0 after a failure). When
  // out is Content and the page needs more than ContentSize bytes, Content
  // is replaced by a larger zeroed buffer holding the page: callers read the
  // page from Content afterwards.
  void GetJournalPage(const char* request, char* out, int32_t* length);
  int GetPageNumber(const char* request);
  void GetLoginPage(char* request, char* response);
  void GetEditorPage(char* request, char* response);
  // The editor's selects, from the columns to the font colour.
  void AddEditorSelects(char* response, const JournalPageRecord& record);
  void AddNumberSelect(char* response, const char* name, const char* label, int first, int end);
  void AddSkinSelect(char* response, const char* name, const char* label, int selected);
  void AddColorSelect(char* response, const char* name, const char* label, int selected);
  void AddImageSelect(char* response, const char* name, const char* label, const char* current);
  // The same from a listing of the images folder shared by the editor's
  // five lists: the current name, then the names the listing gives room.
  void AddImageSelect(char* response, const char* name, const char* label, const char* current,
                      const PictureListing& listing);
  void SaveJournalPage(char* request, char* response);
  // The save's steps: write the record under the server lock (0, or the
  // error code to answer), and answer with the page as stored.
  int StoreJournalRecord(const JournalPageRecord& record);
  void AnswerWithSavedPage(const char* pageNumber, char* response);
  static int GetColorIndex(const char* name);
  static int GetSkinIndex(const char* name);
};

}  // namespace vostrel
