/*
 * Answers through the wide Windows calls, turning a failed lookup into an empty string or path.
 */
#include "external/ZetPlatform/Environment.h"

#include "external/ZetString/ZetString.h"

#include <cstdlib>

#include <windows.h>

namespace zet::platform {

std::string environmentVariable(std::string_view name)
{
    // The wide environment: the narrow one is in the ANSI code page and loses what it cannot hold.
    const str::WString wideName = str::to_utfWide(name);
    const wchar_t* value = ::_wgetenv(wideName.c_str());
    return value == nullptr ? std::string() : str::to_utf8(value);
}

char folderListSeparator() noexcept
{
    return ';';
}

std::filesystem::path libraryFolder()
{
    HMODULE module = nullptr;
    // The function's own address picks the module holding this code, be it DLL or program. The
    // reference count stays unchanged, so no FreeLibrary is due.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&libraryFolder), &module)) {
        return {};
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        // A name that fits returns its length without the terminator, below the buffer's size; a
        // truncated one returns the size itself, so 260 units grow to 520 and the call is
        // repeated.
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    return std::filesystem::path(name).parent_path();
}

std::filesystem::path userDataFolder()
{
    return str::pathFromUtf8(environmentVariable("APPDATA"));
}

} // namespace zet::platform
