#pragma once
// Crash-safe writing of a file's whole content: the content goes to a temporary file in the same
// folder (created exclusively, with the target's permissions), which is flushed, fsynced and
// renamed to the target; then the folder is fsynced. Whatever fails, the target holds either its
// old or its new complete content (or, for a creation, is missing or complete), and no temporary
// file is left behind, unless the process dies (see vStaleTemporariesRemove).

#include <filesystem>
#include <functional>
#include <string_view>

#include "external/ZetUtilities/FileSystem.h"

namespace zet::utilities {

// Called with the temporary file's descriptor once its content is durable, just before the
// rename; returning false abandons the replacement (the target stays untouched). The descriptor
// holds the temporary file's lock (taken when it was made; without it there is no call and no
// replacement), which a duplicate of it shares and keeps once the writing is done.
using BeforeReplace = std::function<bool(int descriptor)>;

bool boReplaceFile(const std::filesystem::path& target, std::string_view content,
                   const BeforeReplace& beforeReplace = {});

// Where a writer puts the new file's content, piece after piece, straight into the temporary file.
class ContentSink {
public:
    explicit ContentSink(int descriptor) noexcept : m_descriptor(descriptor) {}
    // Writes all of `piece`, through short writes and interruptions; false once a write failed,
    // and every later piece is refused.
    bool boWrite(std::string_view piece);
    bool boGood() const noexcept { return !m_boFailed; }

private:
    int m_descriptor;
    std::size_t m_written = 0;
    bool m_boFailed = false;
};
// Writes the whole content into the sink; false abandons the replacement.
using ContentWriter = std::function<bool(ContentSink& sink)>;

// The same, with the content written by `write` as the protocol goes, so that it need not be
// held in memory whole.
bool boReplaceFile(const std::filesystem::path& target, const ContentWriter& write,
                   const BeforeReplace& beforeReplace = {});

// Creates the target with `content` by the same protocol, but never replaces anything: true only
// when this call brought the file into being. false when anything has the name already, also
// when it appeared while the content was being written (another creator won: what is there is
// theirs and stays), or when the writing failed.
bool boCreateFile(const std::filesystem::path& target, std::string_view content,
                  const BeforeReplace& beforeReplace = {});

// Removes what writers of `target` that died before their rename left: temporary files of its
// (by their name's pattern only), older than a minute, whose lock is free. A live writer locks
// its temporary file from its first moment on, so such a file belongs to none. Nothing else is
// ever removed. Called by a writer that holds the target's lock.
void vStaleTemporariesRemove(const std::filesystem::path& target);
// The same, giving the first failure of the sweep (a folder that cannot be listed, a file that
// cannot be removed); a failed sweep fails nothing else.
void vStaleTemporariesRemove(const std::filesystem::path& target, FileFailure& failure);

namespace testing {
// Makes the next replacements and creations fail after `bytes` bytes of content were written, as
// a full disk would; a negative value turns the injection off. For tests only.
void vFailWritesAfter(long bytes);
// Calls `hook` in every replacement and creation once the new content is durable, just before it
// takes the target's name: where another writer can get in between. An empty function turns it
// off. For tests only: set it while no other thread writes files.
void vBeforeRename(std::function<void()> hook);
// Calls `hook` in every replacement and creation right after the new file took the target's
// name, before the folder is synced: where a writer that did not lock its file before the rename
// would let another in. An empty function turns it off. For tests only.
void vAfterRename(std::function<void()> hook);
// Makes the sweep (vStaleTemporariesRemove) take every temporary file for `seconds` older than
// it is, as if the clock had gone on; 0 turns it off. For tests only.
void vTemporariesAgedBy(long seconds);
// Makes creation behave as on a file system whose rename cannot refuse to replace, so that it
// takes its other way there. For tests only.
void vNoReplaceRenameUnsupported(bool boUnsupported);
} // namespace testing

} // namespace zet::utilities
