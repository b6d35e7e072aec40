// The fixed texts of the manager window, in one place to hold against the
// window's description.
#pragma once

namespace vostrel::monitor {

constexpr char kApplicationTitle[] = "Vostrel HTTP Manager";
constexpr char kServiceName[] = "vostrelserver";
constexpr char kServerProgram[] = "\\system\\vostreld.exe";

// Status line (lblStatus) and on-line indicator (lblOnLine).
constexpr char kNoActionRequested[] = "No Action Requested";
constexpr char kNotInstalled[] = "HTTP Service has not been installed. Run the InstallVostrelWeb applet.";
constexpr char kAttemptingRefresh[] = "Attempting to refresh stats ... ";
constexpr char kServiceStarted[] = "HTTP Service started.";
constexpr char kServiceNotRunning[] = "HTTP Service currently not running.";
constexpr char kAttemptingRestart[] = "Attempting to restart http ... ";
constexpr char kAlreadyInProgress[] = "A request for service shutdown/pause is already in progress ...";
constexpr char kRestarted[] = "Service has been restarted";
constexpr char kCouldNotRestart[] = "Could not restart http service!";
constexpr char kAttemptingStop[] = "Attempting to stop http ... ";
constexpr char kStopped[] = "Service has been stopped";
constexpr char kCouldNotStop[] = "Could not stop http service!";
constexpr char kRefreshing[] = "Refreshing ...";
constexpr char kActionCompleted[] = "Action completed";
constexpr char kWaitingForRefresh[] = "Waiting for refresh to complete ...";
constexpr char kCouldNotOpenStatistics[] = "Could not open statistics file";
// A status file that is there but holds no whole, believable record.
constexpr char kStatisticsDamaged[] = "Statistics file is damaged; on-line check skipped";
constexpr char kCheckingOnLine[] = "Checking to determine if server is on-line ...";
constexpr char kRestartingCheckCables[] = "Attempting to restart ... please check cables!";
constexpr char kOnLine[] = "ON LINE";
constexpr char kOffLine[] = "OFF LINE";
constexpr char kOnLineUnknown[] = "?";

// Value labels until a refresh fills them; the last-request label's warning.
constexpr char kWaitingOnRefresh[] = "[Waiting on Refresh]";
constexpr char kUnavailable[] = "[Unavailable]";
constexpr char kCableDisconnected[] =
    "The network cable is probably disconnected.  After reconnecting the cable, you must restart "
    "the server!";
// Last-request texts that are not a request and are not shown.
constexpr char kPrematurePrefix[] = "Premature";
constexpr char kWebPrefix[] = "Web";

// Message boxes.
constexpr char kUnknownError[] = "Unknown Error Occurred";
constexpr char kProgramMissing[] =
    "Note: The vostreld.exe file must be in the windows\\system directory for the web server to "
    "work properly!  The installation may not have been performed properly because the "
    "vostreld.exe file cannot be found. \r\n\r\nPlease re-install from the installation media.";

// The on-line probe: "HEAD HTTP1.1 \" and a zero byte, 15 bytes in all.
constexpr char kProbe[] = "HEAD HTTP1.1 \\";
constexpr int kProbeLength = 15;
static_assert(sizeof kProbe == kProbeLength);

// The F7 text, kept only scrambled (first byte plain, the rest raised by 50,
// the terminator stored as 50): 80 stored characters. The copy is held in
// 100 bytes because that much is copied out before it is restored.
constexpr int kF7StoredLength = 80;
constexpr int kF7CopyLength = 100;
constexpr unsigned char kF7Text[kF7CopyLength] = {
    0x56, 0xA1, 0xA5, 0xA6, 0xA4, 0x97, 0x9E, 0x52, 0x89, 0x97, 0x94, 0x52,
    0x85, 0x97, 0xA4, 0xA8, 0x97, 0xA4, 0x6C, 0x52, 0x93, 0x52, 0xA5, 0x9F,
    0x93, 0x9E, 0x9E, 0x52, 0xA9, 0x97, 0x94, 0x52, 0xA5, 0x97, 0xA4, 0xA8,
    0x97, 0xA4, 0x52, 0x93, 0xA0, 0x96, 0x52, 0x9C, 0xA1, 0xA7, 0xA4, 0xA0,
    0x93, 0x9E, 0x60, 0x52, 0x7B, 0xA6, 0xA5, 0x52, 0xA1, 0xA9, 0xA0, 0x97,
    0xA4, 0x52, 0x9B, 0xA5, 0x52, 0xA6, 0x9A, 0x97, 0x52, 0xA9, 0x97, 0x94,
    0x9F, 0x93, 0xA5, 0xA6, 0x97, 0xA4, 0x60, 0x32,
};

}  // namespace vostrel::monitor
