// Reads the windows of another program as window texts (Windows only): a
// form of our dialog layer, whose controls carry their names, or a message
// box. Captions, places and the visible and enabled states come from the
// window manager; checked states and progress come from the control itself
// (BM_GETCHECK, PBM_GETPOS), so they need the owner's thread to answer.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/gui/window_texts.h"

namespace testsupport::wintexts {

// How long a control may take to answer a state query.
constexpr UINT kAnswerMs = 3000;

// The first visible top-level window with exactly this caption, of the
// process pid when it is not 0; nullptr when there is none.
HWND FindTopLevel(const std::string& caption, DWORD pid = 0);
// The same, waiting up to timeoutMs for it to appear.
HWND WaitTopLevel(const std::string& caption, DWORD pid, DWORD timeoutMs);

// The control of a form (or the button of a message box) with this name.
HWND FindControl(HWND window, const std::string& name);

enum class ReadResult { Read, Gone, NotOurs, Busy };
// Describes the window; on anything but Read, why in *error.
ReadResult ReadWindow(HWND window, plat::gui::WindowText* out, std::string* error);

}  // namespace testsupport::wintexts
