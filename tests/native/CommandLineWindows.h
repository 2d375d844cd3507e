#pragma once
// Windows hands a new process one command line, which its C runtime splits into arguments again.

#include <string>

namespace zet::test {

// One argument as the C runtime splits a command line again: quoted, backslashes before a quote
// doubled.
inline std::wstring commandLineArgument(const std::wstring& argument)
{
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += unit;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

} // namespace zet::test
