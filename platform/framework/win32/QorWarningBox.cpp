// Windows body of the system's warning box (see common/QorOs.h): MessageBoxW, through the Windows
// table, with the caller's style bits (which are the system's: MB_OK, MB_ICONWARNING). A box that
// cannot be shown (no desktop) is told to the caller, which writes the warning elsewhere.
#include "QorOsServices.h"
#include "common/QorOs.h"
#include "win32/QorWin32Calls.h"
#include "win32/QorWin32Text.h"

namespace qor_os {

static_assert(kQorBoxOk == MB_OK && kQorBoxIconWarning == MB_ICONWARNING,
              "the framework's box styles are the system's");

bool ShowSystemWarningBox(const std::string& text, const std::string& caption, unsigned int style) {
  std::wstring wideText, wideCaption;
  if (!qor_win32::ToUtf16(text, wideText) || !qor_win32::ToUtf16(caption, wideCaption)) {
    return false;
  }
  // The button that closed it; 0, or under Wine -1, when no box could be shown.
  return QorWin32().MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), style) > 0;
}

}  // namespace qor_os
