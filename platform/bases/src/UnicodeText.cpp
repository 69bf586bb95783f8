// The wide-string conversions declared in ModuleDir.h.
#include <Vantu/ModuleDir.h>

#include "UnicodeText.h"

namespace Vantu {

std::string WideToUtf8(const std::wstring& text) { return Detail::UnitsToUtf8(text); }

std::wstring Utf8ToWide(const std::string& text) { return Detail::Utf8ToUnits<wchar_t>(text); }

}  // namespace Vantu
