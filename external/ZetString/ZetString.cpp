#include "external/ZetString/ZetString.h"

#include <cstdint>

namespace zet::str {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool isHighSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Each conversion walks its input once and hands every unit it makes to `put`, so that a string,
// a bounded buffer or a mere count can receive it.
template <class Put>
void putUtf8(Put& put, char32_t cp)
{
    if (cp < 0x80) {
        put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        put(static_cast<char>(0xC0 | (cp >> 6)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(static_cast<char>(0xE0 | (cp >> 12)));
        put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (cp >> 18)));
        put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <class Put>
void putUtf16(Put& put, char32_t cp)
{
    if (cp < 0x10000) {
        put(static_cast<WChar>(cp));
    } else {
        cp -= 0x10000;
        put(static_cast<WChar>(0xD800 | (cp >> 10)));
        put(static_cast<WChar>(0xDC00 | (cp & 0x3FF)));
    }
}

// What a lead byte promises: how many continuation bytes follow, and the range the first of
// them must fall in. The narrowed ranges are what rule out overlong forms, encoded surrogates
// and values above U+10FFFF (the table of well-formed byte sequences in the Unicode standard).
struct Lead {
    int continuations; // -1: not a lead byte at all
    std::uint8_t firstLow;
    std::uint8_t firstHigh;
};

constexpr Lead leadOf(std::uint8_t byte) noexcept
{
    if (byte < 0x80) return {0, 0, 0};
    if (byte < 0xC2) return {-1, 0, 0}; // a continuation byte, or an overlong two-byte lead
    if (byte < 0xE0) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};
    if (byte == 0xED) return {2, 0x80, 0x9F};
    if (byte < 0xF0) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};
    if (byte < 0xF4) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

// An unpaired surrogate becomes one U+FFFD; a pair becomes one supplementary code point.
template <class Put>
void vUtf8Of(WStringView input, Put& put)
{
    const std::size_t size = input.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto unit = static_cast<char32_t>(input[i]);
        if (unit < 0x80) {
            put(static_cast<char>(unit));
        } else if (isHighSurrogate(unit) && i + 1 < size && isLowSurrogate(static_cast<char32_t>(input[i + 1]))) {
            const auto low = static_cast<char32_t>(input[++i]);
            putUtf8(put, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            putUtf8(put, kReplacement);
        } else {
            putUtf8(put, unit);
        }
    }
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: a byte that cannot start a
// sequence is one subpart by itself; a valid lead with the continuation bytes that still fit is
// one subpart, ended by the first byte that does not fit (which is then looked at afresh).
template <class Put>
void vUtf16Of(std::string_view input, Put& put)
{
    const std::size_t size = input.size();
    std::size_t i = 0;
    while (i < size) {
        const auto byte = static_cast<std::uint8_t>(input[i]);
        if (byte < 0x80) {
            put(static_cast<WChar>(byte));
            ++i;
            continue;
        }
        const Lead lead = leadOf(byte);
        if (lead.continuations < 0) {
            put(static_cast<WChar>(kReplacement));
            ++i;
            continue;
        }
        auto cp = static_cast<char32_t>(byte & (0x3F >> lead.continuations));
        std::size_t next = i + 1;
        bool complete = true;
        for (int k = 0; k < lead.continuations; ++k, ++next) {
            const std::uint8_t low = k == 0 ? lead.firstLow : std::uint8_t{0x80};
            const std::uint8_t high = k == 0 ? lead.firstHigh : std::uint8_t{0xBF};
            if (next >= size) {
                complete = false;
                break;
            }
            const auto continuation = static_cast<std::uint8_t>(input[next]);
            if (continuation < low || continuation > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (continuation & 0x3Fu);
        }
        putUtf16(put, complete ? cp : kReplacement);
        i = next;
    }
}

// Writes what fits and counts everything.
template <class Unit>
struct BoundedPut {
    Unit* pOut;
    std::size_t capacity;
    std::size_t count = 0;

    void operator()(Unit unit) noexcept
    {
        if (count < capacity) {
            pOut[count] = unit;
        }
        ++count;
    }
};

} // namespace

namespace details {

template <>
void vUtfConvertImpl<char, WChar>(std::string& result, WStringView input)
{
    result.reserve(result.size() + input.size());
    auto put = [&result](char unit) { result.push_back(unit); };
    vUtf8Of(input, put);
}

template <>
void vUtfConvertImpl<WChar, char>(WString& result, std::string_view input)
{
    result.reserve(result.size() + input.size());
    auto put = [&result](WChar unit) { result.push_back(unit); };
    vUtf16Of(input, put);
}

} // namespace details

std::string to_utf8(WStringView sUtf16)
{
    return details::utfConvert<char, WChar>(sUtf16);
}

WString to_utfWide(std::string_view sUtf8)
{
    return details::utfConvert<WChar, char>(sUtf8);
}

std::size_t to_utf8(WStringView sUtf16, char* pOut, std::size_t capacity) noexcept
{
    const std::size_t copied = details::asciiCopied(sUtf16, pOut, capacity);
    BoundedPut<char> put{pOut + copied, capacity - copied};
    vUtf8Of(sUtf16.substr(copied), put);
    return copied + put.count;
}

std::size_t unpairedSurrogateAt(WStringView sUtf16) noexcept
{
    const std::size_t size = sUtf16.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto unit = static_cast<char32_t>(sUtf16[i]);
        if (unit < 0xD800 || unit > 0xDFFF) {
            continue;
        }
        if (!isHighSurrogate(unit) || i + 1 == size || !isLowSurrogate(static_cast<char32_t>(sUtf16[i + 1]))) {
            return i;
        }
        ++i;
    }
    return WStringView::npos;
}

std::size_t to_utfWide(std::string_view sUtf8, WChar* pOut, std::size_t capacity) noexcept
{
    const std::size_t copied = details::asciiCopied(sUtf8, pOut, capacity);
    BoundedPut<WChar> put{pOut + copied, capacity - copied};
    vUtf16Of(sUtf8.substr(copied), put);
    return copied + put.count;
}

} // namespace zet::str
