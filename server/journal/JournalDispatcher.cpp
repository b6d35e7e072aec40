// The journal's entry point: runs one journal action at a time under the
// journal lock, classifies posted forms, and checks the administrator log-on.
#include <cstring>
#include <string>

#include "platform/locks/locks.h"
#include "platform/threads/threads.h"
#include "server/http/Tpageprocessor.h"
#include "server/journal/ClientAddress.h"
#include "server/journal/JournalBuffer.h"
#include "server/journal/JournalForm.h"
#include "server/journal/LogOnGuard.h"

namespace vostrel {
namespace {


// Journal action codes.
constexpr int kActionLoginPage = 1;
constexpr int kActionEditorPage = 3;
constexpr int kActionSave = 5;

// ClassifyJournalPost results.
constexpr int kPostSave = 200;
constexpr int kPostNotPost = 300;
constexpr int kPostAdmin = 400;
constexpr int kPostNoAction = 0;
constexpr int kPostFailed = 999;

constexpr char kSaveActionId[] = "JOURNAL_SAVE";
constexpr char kAdminActionId[] = "JOURNAL_ADMIN";
constexpr char kPostMethod[] = "POST";
constexpr char kChiefName[] = "Chief";
// Log entries of refused log-ons, each followed by the client's address.
constexpr char kRefusedLogOnText[] = "Refused journal log-on from ";
constexpr char kHoldOffText[] = "Journal log-ons held off for 60 s from ";
static_assert(kHoldOffMs == 60000, "the hold-off entry names its time");

}  // namespace

// The action runs only while JournalLock is held. If the wait times out, nothing is appended and
// the lock is not released, since it was never taken. Any other wait result runs the action. A
// null Store or an unknown code does nothing, but the lock is still released. The outer catch also
// covers a throw from Wait itself.
void TPageProcessor::RunJournalAction(char* request, char* response, int code) {
  try {
    plat::Mutex* lock = JournalLock;
    if (lock != nullptr && lock->Wait(kLockWaitMs) == plat::WaitResult::TimedOut) return;
    try {
      if (Store != nullptr) {
        switch (code) {
          case kActionLoginPage: GetLoginPage(request, response); break;
          case kActionEditorPage: GetEditorPage(request, response); break;
          case kActionSave: SaveJournalPage(request, response); break;
          default: break;
        }
      }
    } catch (...) {
      // The client gets what had been appended.
    }
    // The release comes after the inner catch, so an action that throws still frees the lock for
    // the next journal request.
    if (lock != nullptr) lock->Release();
  } catch (...) {
  }
}

// A save post runs the save, and an admin post opens the editor. Other posts, and anything that is
// not a POST, do nothing and return 0. RunJournalAction catches everything itself, so kPostFailed
// can only come from a throw in ClassifyJournalPost.
int TPageProcessor::HandleJournalPost(char* request, char* response) {
  try {
    switch (ClassifyJournalPost(request)) {
      case kPostSave: RunJournalAction(request, response, kActionSave); break;
      case kPostAdmin: RunJournalAction(request, response, kActionEditorPage); break;
      default: break;
    }
    return 0;
  } catch (...) {
    return kPostFailed;
  }
}

int TPageProcessor::ClassifyJournalPost(char* request) {
  char method[kTextSize + 1] = {};
  GetPieceOfRequest(1, request, method);
  // Only the first four characters of the first request piece are compared, so any method text
  // that begins with POST counts as a post.
  if (std::strncmp(method, kPostMethod, std::strlen(kPostMethod)) != 0) return kPostNotPost;
  char actionId[kFieldBufferSize] = {};
  // When ActionID is missing, actionId stays all zeros and matches neither id, which gives
  // kPostNoAction.
  GetFormField("ActionID", request, actionId, kActionIdLimit);
  if (std::strcmp(actionId, kSaveActionId) == 0) return kPostSave;
  if (std::strcmp(actionId, kAdminActionId) == 0) return kPostAdmin;
  return kPostNoAction;
}

bool TPageProcessor::CheckLogOn(char* request, char* response) {
  // Read first: the form reader writes zero bytes into the request.
  const ClientAddress client = ClientOf(PeerIPv4, request);
  // A single tick reading is passed to both Admit and Refused, so the two calls judge the same
  // moment.
  const uint32_t now = plat::GetTickCount();
  // A held-off address is refused whatever it sends, so guessing gains
  // nothing there; the hold-off was logged when it began.
  if (LogOnGuard != nullptr && !LogOnGuard->Admit(client, now)) {
    AddSecurityWarning(response);
    return false;
  }

  char userName[kFieldBufferSize] = {};
  GetFormField("UserName", request, userName, kUserNameLimit);
  char password[kFieldBufferSize] = {};
  GetFormField("Password", request, password, kPasswordLimit);

  // Only the length of kChiefName is compared, so any user name that begins with Chief passes.
  const bool nameOk = std::strncmp(userName, kChiefName, std::strlen(kChiefName)) == 0;
  const std::size_t configured = BoundedLength(JournalPassword, kTextSize);
  // The password must be non-empty, have exactly the configured length (counted up to kTextSize),
  // and match byte for byte. For example, with "abc" configured, a sent "abcd" fails on length
  // before memcmp is reached.
  const bool passwordOk = password[0] != '\0' && std::strlen(password) == configured &&
                          std::memcmp(password, JournalPassword, configured) == 0;
  if (nameOk && passwordOk) {
    // Only a log-on with both the name and the password right is reported to the guard as
    // accepted.
    if (LogOnGuard != nullptr) LogOnGuard->Accepted(client);
    return true;
  }
  // The address text is made once and used for both log entries.
  const std::string address = AddressText(client);
  WriteLog(kLogBinary, 1, (kRefusedLogOnText + address).c_str(), 0);
  // The second entry is written only when Refused returns true. By the comment on the check above,
  // that is when a hold-off begins.
  if (LogOnGuard != nullptr && LogOnGuard->Refused(client, now)) {
    WriteLog(kLogBinary, 1, (kHoldOffText + address).c_str(), 0);
  }
  AddSecurityWarning(response);
  return false;
}

// The warning is appended after whatever the response already holds, such as the header built by
// the caller.
void TPageProcessor::AddSecurityWarning(char* response) {
  TextAppender out(response, JournalCapacity(*this, response));
  out.Add("<HTML><HEAD><TITLE>Security Warning</TITLE></HEAD><BODY>");
  out.Add(
      "<B>Warning!</B>  Security credentials will be required to access this page again<BR><BR>If "
      "you have just saved a page, you may view it by typing <BR>http://127.0.0.1/JOURNAL_SHOW1 into "
      "the address bar.");
  out.Add("</BODY></HTML>");
}

}  // namespace vostrel
