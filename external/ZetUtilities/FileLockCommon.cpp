// What every system shares of FileLock: the commits, whose content goes through the system's
// boReplace, and the test hook.
#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>

namespace zet::utilities {
namespace {

// The stream buffer of a commit that writes as it goes: whole blocks of ContentHash::kBlock bytes
// go to the sink, each hashed on its way, and the last, shorter one at boFinish().
class BlockBuffer : public std::streambuf {
public:
    explicit BlockBuffer(ContentSink& sink) : m_sink(sink), m_block(std::make_unique_for_overwrite<char[]>(ContentHash::kBlock))
    {
        setp(m_block.get(), m_block.get() + ContentHash::kBlock);
    }
    bool boFinish() { return boEmit(); }
    std::size_t hash() const noexcept { return m_hash.value(); }

protected:
    int_type overflow(int_type c) override
    {
        if (!boEmit()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* pText, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count) {
            if (pptr() == epptr() && !boEmit()) break;
            const std::streamsize piece = std::min(count - done, static_cast<std::streamsize>(epptr() - pptr()));
            std::memcpy(pptr(), pText + done, static_cast<std::size_t>(piece));
            pbump(static_cast<int>(piece));
            done += piece;
        }
        return done;
    }

private:
    bool boEmit()
    {
        const std::string_view block(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        m_hash.vBlock(block);
        setp(m_block.get(), m_block.get() + ContentHash::kBlock);
        return m_sink.boWrite(block);
    }

    ContentSink& m_sink;
    std::unique_ptr<char[]> m_block;
    ContentHash m_hash;
};

} // namespace

namespace details {

std::function<void()>& betweenOpenAndLockHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace details

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path, bool boBinary, Access access)
{
    Refusal ignored;
    return tryLock(path, boBinary, access, ignored);
}

bool FileLock::boCommit()
{
    const bool boStreamGood = !m_stream.fail();
    const std::string content = std::move(m_stream).str();
    m_stream.str(std::string());
    m_stream.clear();
    // A stream that failed holds less than was meant to be written; that must not become the
    // file.
    if (!boStreamGood) return false;
    const std::size_t hash = contentHash(content);
    return boReplace([&content](ContentSink& sink) { return sink.boWrite(content); }, hash);
}

bool FileLock::boCommit(const std::function<bool(std::ostream&)>& write)
{
    std::size_t hash = 0;
    return boReplace(
        [&](ContentSink& sink) {
            BlockBuffer buffer(sink);
            std::ostream stream(&buffer);
            const bool boWritten = write(stream) && !stream.fail();
            if (!buffer.boFinish() || !boWritten) return false;
            hash = buffer.hash();
            return true;
        },
        hash);
}

void testing::vBetweenOpenAndLock(std::function<void()> hook)
{
    details::betweenOpenAndLockHook() = std::move(hook);
}

} // namespace zet::utilities
