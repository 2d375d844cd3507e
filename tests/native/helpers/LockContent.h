#pragma once
// The contents that lock tests and their helper programs write: each names its own number and
// length, so a reader can tell a complete content from a torn, empty or mixed one.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zet::test {

// Sizes vary from a few bytes to beyond several pages, so a torn write would show.
inline std::string contentFor(unsigned number)
{
    const std::size_t size = (number * 7919u) % 20000u;
    std::string content = "begin " + std::to_string(number) + "\n";
    for (std::size_t i = 0; i < size; ++i) content += static_cast<char>('a' + (i + number) % 26);
    return content + "\nend " + std::to_string(number) + "\n";
}

// The number of a complete content, else nullopt.
inline std::optional<unsigned> contentNumber(std::string_view content)
{
    constexpr std::string_view begin = "begin ";
    if (content.substr(0, begin.size()) != begin) return std::nullopt;
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos || end == begin.size() || end > begin.size() + 9) return std::nullopt;
    unsigned number = 0;
    for (char c : content.substr(begin.size(), end - begin.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (content != contentFor(number)) return std::nullopt;
    return number;
}

inline std::string readWhole(const char* path)
{
    std::string content;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char chunk[8192];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
        std::fclose(file);
    }
    return content;
}

} // namespace zet::test
