#pragma once
// UTF-8 <-> UTF-16 conversion, and the one place where ids and paths change form.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace zet::str {

// The UTF-16 code unit: wchar_t where it is 16 bits wide (Windows), char16_t elsewhere.
using WChar = std::conditional_t<sizeof(wchar_t) == sizeof(char16_t), wchar_t, char16_t>;
using WString = std::basic_string<WChar>;
using WStringView = std::basic_string_view<WChar>;

namespace details {

// Converts the whole input, embedded zeros included. Malformed input (an unpaired surrogate, a
// bad UTF-8 sequence) becomes U+FFFD, one per maximal ill-formed subpart.
template <class To, class From>
void vUtfConvertImpl(std::basic_string<To>& result, std::basic_string_view<From> input);

template <>
void vUtfConvertImpl<char, WChar>(std::string& result, WStringView input);
template <>
void vUtfConvertImpl<WChar, char>(WString& result, std::string_view input);

template <class To, class From>
std::basic_string<To> utfConvert(std::basic_string_view<From> sUtfIn)
{
    std::basic_string<To> result;
    vUtfConvertImpl<To, From>(result, sUtfIn);
    return result;
}

} // namespace details

std::string to_utf8(WStringView sUtf16);
WString to_utfWide(std::string_view sUtf8);

// The same conversions into a buffer of the caller, for answers and arguments that must not
// allocate: as much as fits is written (pOut may be null when capacity is 0), and the result is
// the size of the whole conversion, so a caller learns how much room it takes. A UTF-8 byte never
// becomes more than one UTF-16 unit, and a unit never more than three bytes.
std::size_t to_utf8(WStringView sUtf16, char* pOut, std::size_t capacity) noexcept;
std::size_t to_utfWide(std::string_view sUtf8, WChar* pOut, std::size_t capacity) noexcept;

namespace details {

// The leading ASCII, the whole of most ids, copied unit for unit where the caller is; returns how
// many units were copied. The bounded conversions above take the rest.
template <class To, class From>
inline std::size_t asciiCopied(std::basic_string_view<From> input, To* pOut, std::size_t capacity) noexcept
{
    const std::size_t fast = input.size() < capacity ? input.size() : capacity;
    std::size_t i = 0;
    while (i < fast && static_cast<std::make_unsigned_t<From>>(input[i]) < 0x80) {
        pOut[i] = static_cast<To>(input[i]);
        ++i;
    }
    return i;
}

} // namespace details

// As the bounded conversions, with the common case of pure ASCII done inline.
inline std::size_t to_utf8Inline(WStringView sUtf16, char* pOut, std::size_t capacity) noexcept
{
    const std::size_t copied = details::asciiCopied(sUtf16, pOut, capacity);
    return copied == sUtf16.size() ? copied : copied + to_utf8(sUtf16.substr(copied), pOut + copied, capacity - copied);
}

inline std::size_t to_utfWideInline(std::string_view sUtf8, WChar* pOut, std::size_t capacity) noexcept
{
    const std::size_t copied = details::asciiCopied(sUtf8, pOut, capacity);
    return copied == sUtf8.size() ? copied
                                  : copied + to_utfWide(sUtf8.substr(copied), pOut + copied, capacity - copied);
}

// Where the UTF-16 text has its first unpaired surrogate (a high one not followed by a low one, or
// a low one not preceded by a high one), or npos when it is well-formed. The conversions above
// take such a unit for U+FFFD; a caller that must not lose it asks here first.
std::size_t unpairedSurrogateAt(WStringView sUtf16) noexcept;

// The only conversions between ids and paths (ZetPathPosix.cpp, ZetPathWindows.cpp): a POSIX
// file name keeps the id's bytes, a Windows one is their UTF-16 form.
std::filesystem::path pathFromUtf8(std::string_view sUtf8);
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace zet::str
