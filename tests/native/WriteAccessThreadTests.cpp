// Queries on one thread while edit accesses on others edit, save and end, some of them ended on
// a thread of their own as a finaliser would. Meant for the sanitizer build: a race on the
// registry shows there, a wrong answer shows everywhere.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "tests/native/EditSupport.h"

namespace {

using namespace std::chrono_literals;
using zet::cache::iProject;
using zet::classification::WriteAccess;

// Values the editors give the edited keys: "v" followed by digits.
bool boEditedValue(const std::string& sValue)
{
    // The length test refuses a bare "v", in which the digit search would find nothing wrong. So
    // "v12" passes, while "v", "v1x" and "12" fail.
    return sValue.size() > 1 && sValue[0] == 'v' && sValue.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Hands edit accesses from the editors to a thread that only ends them.
class Finaliser {
public:
    Finaliser() : m_thread([this] { vRun(); }) {}
    ~Finaliser()
    {
        {
            // Set under the mutex, because a change made between the worker's check of the
            // condition and its sleep could go unnoticed, and the join below would then never
            // return.
            std::lock_guard lock(m_mutex);
            m_boStop = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    void vHandOver(std::unique_ptr<WriteAccess> pAccess)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(pAccess));
        }
        m_ready.notify_one();
    }

private:
    void vRun()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [this] { return m_boStop || !m_queue.empty(); });
            // The stop flag alone does not end the loop: accesses still queued are ended first,
            // one per round.
            if (m_queue.empty()) return;
            std::unique_ptr<WriteAccess> pAccess = std::move(m_queue.front());
            m_queue.pop_front();
            // Released while the access ends, so that an editor handing over the next one need not
            // wait for it.
            lock.unlock();
            pAccess.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<WriteAccess>> m_queue;
    bool m_boStop = false;
    // Declared last: the thread starts in the initialiser and vRun uses the members above, which
    // must be constructed by then.
    std::thread m_thread;
};

TEST(WriteAccessThreads, QueriesWhileOtherThreadsEditSaveAndEndEditAccesses)
{
    zet::test::EditFixture fixture;
    fixture.vFileWrite(iProject, zet::test::documentMake("Doors", "def", {{"fixed", "F"}}));
    auto& admin = fixture.admin();
    std::atomic<bool> boStop{false};
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> queries{0};
    std::atomic<int> sessions{0};

    std::vector<std::thread> threads;
    for (int q = 0; q < 3; ++q) {
        // q is copied because the loop goes on changing it; the rest is shared by reference, so
        // the threads must be joined before these locals go.
        threads.emplace_back([&, q] {
            const std::string sKey = "k" + std::to_string(q);
            while (!boStop) {
                // Editors touch only the keys k0 to k3, so everything asked here has one right
                // answer at any moment.
                bool boRight = admin.sClassifiedIdGet("Doors", "fixed") == "F" &&
                               admin.boMappingExists("Doors", "fixed", "F") &&
                               admin.sSourceDefinitionGet("Doors") == "def" &&
                               admin.sClassifiedDefinitionGet("Doors") == "def-classified" &&
                               admin.sSourceRoot("Doors") == "sourceRoot" &&
                               admin.sClassifiedRoot("Doors") == "classifiedRoot" &&
                               admin.sLayoutType("Doors") == "layout";
                const std::string sValue = admin.sClassifiedIdGet("Doors", sKey);
                // k0 to k2 come and go, so no value is as right as an edited one; anything else
                // counts as wrong.
                boRight = boRight && (sValue.empty() || boEditedValue(sValue));
                for (const auto& [source, classified] : admin.mappingPairsGet("Doors")) {
                    const bool boFixed = source == "fixed" && classified == "F";
                    boRight = boRight && (boFixed || (source.size() == 2 && source[0] == 'k' && boEditedValue(classified)));
                }
                if (!boRight) ++wrongAnswers;
                ++queries;
            }
        });
    }
    {
        // Outlives the editors, which are joined inside this block; its destructor then ends what
        // is still queued before the queries are stopped.
        Finaliser finaliser;
        std::vector<std::thread> editors;
        for (int e = 0; e < 3; ++e) {
            editors.emplace_back([&, e] {
                const auto deadline = std::chrono::steady_clock::now() + 1500ms;
                for (int n = 0; std::chrono::steady_clock::now() < deadline && n < 2000; ++n) {
                    auto pAccess = std::make_unique<WriteAccess>(admin.writeAccessGet("Doors"));
                    // Without the lock the access is dropped and n still advances, so a refused
                    // round counts towards the 2000.
                    if (!pAccess->boLock(iProject)) continue;
                    const std::string sValue = "v" + std::to_string(n);
                    // The four calls hit four different keys: n = 5 adds to k1, sets k2, and
                    // removes from k3 and k0.
                    pAccess->boAddMapping("k" + std::to_string(n % 4), sValue, iProject);
                    pAccess->boSetMapping("k" + std::to_string((n + 1) % 4), sValue, iProject);
                    pAccess->vMappingRemove("k" + std::to_string((n + 2) % 4), sValue, iProject);
                    pAccess->vMappedToSourceRemove("k" + std::to_string((n + 3) % 4), iProject);
                    if (n % 3 == 0) pAccess->boSave();
                    ++sessions;
                    // Editor 0 has its accesses ended on the finaliser's thread; the others end
                    // theirs here, as pAccess leaves the loop body.
                    if (e == 0) finaliser.vHandOver(std::move(pAccess));
                }
            });
        }
        for (auto& editor : editors) editor.join();
    }
    boStop = true;
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(wrongAnswers.load(), 0);
    // Without a single session or query the test would have shown nothing, so both must have
    // happened.
    EXPECT_GT(sessions.load(), 0);
    EXPECT_GT(queries.load(), 0);
    const auto onDisk = fixture.fileRead(iProject, "Doors");
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_TRUE(onDisk->m_sourceToClassified.at("fixed").contains("F"));
}

} // namespace
