/*
 * Decides whether an id can serve verbatim as a file name and, if not, says in words which rule it
 * breaks. Tests of the whole name come first, then one walk checks each character for forbidden
 * ones and for well-formed UTF-8, and last the part before the first dot is compared with the
 * device names. An empty result means no fault, and the yes-or-no test rests on that. Nothing is
 * allocated: the returned views point at string literals.
 */
#include "Source/Core/Utilities/Cache/PlainFileName.h"

#include <array>
#include <cstddef>

namespace zet::utilities {

namespace {

// The length of the well-formed UTF-8 sequence that starts `sText`, or 0 when it is ill-formed
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view sText) noexcept
{
    // Unsigned, since a plain char may be signed and 0xC3 would then compare below 0x80. The text
    // must not be empty.
    const auto lead = static_cast<unsigned char>(sText.front());
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte has a narrowed range: E0 80 would be overlong, and ED A0 would
        // begin the surrogate U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end, such as a lone C3, fails here before the loop could read past
    // the text.
    if (sText.size() < length) {
        return 0;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<unsigned char>(sText[index]);
        if (next < low || next > high) {
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// The fault of a character no file name may hold, or empty for any other.
std::string_view forbiddenCharacterFault(char character) noexcept
{
    constexpr std::string_view forbidden = "/\\:*?\"<>|";
    // Parallel to `forbidden`, index by index: a character added there without its text here would
    // get an empty view, which reads as no fault.
    constexpr std::array<std::string_view, forbidden.size()> faults = {
        "it contains '/'", "it contains '\\'", "it contains ':'", "it contains '*'", "it contains '?'",
        "it contains '\"'", "it contains '<'", "it contains '>'", "it contains '|'"};
    if (const std::size_t index = forbidden.find(character); index != std::string_view::npos) {
        return faults[index];
    }
    return static_cast<unsigned char>(character) < 0x20 ? "it contains a control character (below U+0020)" : "";
}

char upper(char character) noexcept
{
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

bool boEqualsIgnoringCase(std::string_view sText, std::string_view sUpper) noexcept
{
    if (sText.size() != sUpper.size()) {
        return false;
    }
    for (std::size_t index = 0; index < sText.size(); ++index) {
        if (upper(sText[index]) != sUpper[index]) {
            return false;
        }
    }
    return true;
}

// Windows opens the device instead of a file for these names, whatever extension follows.
bool boIsDeviceName(std::string_view sStem) noexcept
{
    constexpr std::array<std::string_view, 4> devices = {"CON", "PRN", "AUX", "NUL"};
    for (const std::string_view device : devices) {
        if (boEqualsIgnoringCase(sStem, device)) {
            return true;
        }
    }
    // The size test comes first, so that index 3 exists; COM1 matches, COM0 and COM10 do not.
    return sStem.size() == 4 && (boEqualsIgnoringCase(sStem.substr(0, 3), "COM") || boEqualsIgnoringCase(sStem.substr(0, 3), "LPT")) &&
           sStem[3] >= '1' && sStem[3] <= '9';
}

} // namespace

std::string_view plainFileNameFaultGet(std::string_view sName) noexcept
{
    if (sName.empty()) {
        return "it is empty";
    }
    if (sName.size() > kPlainFileNameMaxBytes) {
        return "it is longer than 251 bytes in UTF-8: its file name would exceed 255 bytes";
    }
    if (sName == "." || sName == "..") {
        return "'.' and '..' name folders";
    }
    for (std::string_view sRest = sName; !sRest.empty();) {
        if (const std::string_view fault = forbiddenCharacterFault(sRest.front()); !fault.empty()) {
            return fault;
        }
        const std::size_t length = utf8SequenceLength(sRest);
        if (length == 0) {
            return "it is not valid UTF-8";
        }
        sRest.remove_prefix(length);
    }
    // With no dot, find gives npos and the whole name is tested: "con.tar.gz" is tested as "con"
    // and refused, "console" passes.
    if (boIsDeviceName(sName.substr(0, sName.find('.')))) {
        return "the part before its first dot is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
    }
    return {};
}

bool boIsPlainFileName(std::string_view sName) noexcept
{
    return plainFileNameFaultGet(sName).empty();
}

} // namespace zet::utilities
