#pragma once
// What the soak needs of the operating system, one source per system: the journal's durable
// appends, its worker processes (started, waited for, killed) and the kill of a worker by itself.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zet::soak {

// A file created new and only ever appended to; any failure ends the process with exit code 2,
// since a journal that cannot be written proves nothing.
class AppendFile {
public:
    explicit AppendFile(const std::filesystem::path& path);
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // In one write, so that a kill leaves at most this text incomplete.
    void vAppend(std::string_view text);
    // Everything appended so far on the disk (fsync, FlushFileBuffers).
    void vSync();

private:
    std::intptr_t m_handle;
};

using ProcessId = std::int64_t;

// How a worker ended.
struct Ending {
    ProcessId process = 0;
    bool boKilled = false; // by vKillSelf or vKill
    bool boClean = false;  // exit code 0
    std::string sHow;      // for a message: "exit code 3", "signal 11", "exception c0000005"
};

// `program` (this one when empty) with `arguments` after its name.
ProcessId start(const std::filesystem::path& program, const std::vector<std::string>& arguments);
// One of the processes startSelf made that ended within `timeout`, if any.
std::optional<Ending> endingWait(std::chrono::milliseconds timeout);
void vKill(ProcessId process);
// Ends this process at once, as a power cut or the task manager would: no destructor, no flush.
[[noreturn]] void vKillSelf();

std::tm utcOf(std::time_t seconds);

// Swaps the two files' names in one step; false where the system cannot.
bool boExchange(const std::filesystem::path& first, const std::filesystem::path& second);

} // namespace zet::soak
