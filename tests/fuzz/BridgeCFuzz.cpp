// libFuzzer target for the C ABI's handling of its arguments. The bytes are a program of calls on
// one classification in level folders of its own: handles made and deleted, reads, edits, locks,
// saves, creations, refreshes, reports. Each argument a caller can get wrong is drawn as either
// valid or broken: an answer's pointer null, a text null with a length, a negative length, a
// random run of UTF-16 code units (unpaired surrogates included), a buffer null with a capacity or
// of negative capacity, any level value. Whatever the program, no call may crash, leak or fail
// with a native exception; a call with a broken argument must be refused, write no answer and
// change nothing (the files, the merged view); a call with none must not be refused.

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/ZetClassificationBridgeC.h"

namespace {

// Set by vStep and read by vFail to name the call in a report. It is -1 until the first step; a
// failure in vWorldReset therefore shows the last call number of the preceding input.
int g_op = -1;

// Ends the process with abort, which libFuzzer takes as a crash and so keeps the input that led
// here. Places with no status to tell pass 0.
[[noreturn]] void vFail(const char* what, ZetStatus status)
{
    std::fprintf(stderr, "C ABI argument check broken: %s (call %d, status %d)\n", what, g_op,
                 static_cast<int>(status));
    std::abort();
}

const std::filesystem::path& root()
{
    // Worked out once, so every input in this process uses the same path; the process id keeps
    // fuzzers running side by side out of each other's folders.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zet-fuzz-abi-" + std::to_string(::getpid()));
    return path;
}

// The system level sits one folder deeper than the others: "user" gives root/user/Classification,
// "system" gives root/system/Resources/Classification.
std::filesystem::path folder(const char* level)
{
    return root() / level / (std::string(level) == "system" ? "Resources/Classification" : "Classification");
}

// A small many-to-many map: a leads to b, and c leads to b and d, so b has two sources and c has
// two classified ids. The ids are single letters within a to e, the range Draw::text picks from,
// so that drawn keys often hit an entry.
const char kDocument[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<classification formatVersion=\"1\" id=\"Doors\" sourceDefinitionId=\"sd\" "
                         "classifiedDefinitionId=\"cd\" sourceRoot=\"sr\" classifiedRoot=\"cr\" layoutType=\"lt\" "
                         "classificationFilter=\"cf\" multipleSource=\"true\" multipleClassification=\"true\">\n"
                         "  <sourceToClassified>\n"
                         "    <source id=\"a\">\n      <classified id=\"b\"/>\n    </source>\n"
                         "    <source id=\"c\">\n      <classified id=\"b\"/>\n      <classified id=\"d\"/>\n"
                         "    </source>\n"
                         "  </sourceToClassified>\n  <secondMap/>\n</classification>\n";

// Fresh level folders with Doors at the user level, and a fresh administrator over them.
void vWorldReset()
{
    // The folders are handed to the library on the first input alone. Later inputs rebuild the
    // same paths on disk, so what was set still fits them.
    static bool boInstalled = false;
    // The administrator is released before the files under it are removed, so that one input's
    // state does not carry over into the next. This also runs before the first input, when nothing
    // has been made, and must succeed there too.
    if (zet_admin_release() != ZET_STATUS_OK) {
        vFail("the administrator of the last input is not released", 0);
    }
    std::error_code ignored;
    // The overload with an error code does not throw. A root that is not there yet, as on the
    // first input, is no error.
    std::filesystem::remove_all(root(), ignored);
    for (const char* level : {"system", "user", "project"}) {
        std::filesystem::create_directories(folder(level));
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any call can read it.
    std::ofstream(folder("user") / "Doors.xml", std::ios::binary) << kDocument;
    if (!boInstalled) {
        // The roots of the levels are passed here, without the Classification part that folder()
        // adds. Lengths are counted in UTF-16 code units.
        const std::u16string system = (root() / "system").u16string();
        const std::u16string user = (root() / "user").u16string();
        const std::u16string project = (root() / "project").u16string();
        const char16_t* users[] = {user.data()};
        const int32_t lengths[] = {static_cast<int32_t>(user.size())};
        if (zet_directories_set(system.data(), static_cast<int32_t>(system.size()), users, lengths, 1,
                                project.data(), static_cast<int32_t>(project.size())) != ZET_STATUS_OK) {
            vFail("the level folders cannot be set", 0);
        }
        boInstalled = true;
    }
}

// What a broken call must not change: every file's name and bytes.
std::string filesState()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
        files.push_back(entry.path());
    }
    // Directory iteration has no fixed order. Without the sort, two snapshots of an unchanged tree
    // could differ and a correct refusal would be reported as a change.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::filesystem::path& file : files) {
        text += file.string() + "\n";
        // A directory adds its path but no content, so a folder that a refused call creates or
        // removes shows up as well.
        if (std::filesystem::is_regular_file(file)) {
            std::ifstream stream(file, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        }
    }
    return text;
}

// A fill that is neither zero nor null: if the slots started as zeros, a refused call that wrote 0
// or a null pointer could not be told from one that wrote nothing.
constexpr unsigned char kUnwritten = 0xA5;

// The arguments of one call, drawn from the input; `broken` tells whether any is wrong.
class Draw {
public:
    explicit Draw(FuzzedDataProvider& input) : m_input(input)
    {
        for (auto& answer : m_answers) {
            answer.fill(kUnwritten);
        }
    }

    // A text argument: its units and length. Mostly a short id of a few letters (so that calls
    // meet what is there), else random units; sometimes broken.
    struct Text {
        const char16_t* p;
        int32_t n;
    };
    // Draws one text and marks the whole call broken if it may not be accepted. Pass false for
    // boStrict where unpaired surrogates are allowed, as the report texts do; a bad length or
    // pointer still counts as broken then.
    Text text(bool boStrict = true)
    {
        // The units are kept in the Draw, because the returned Text only points at them and has to
        // stay valid until the call is over.
        std::u16string& units = m_texts.emplace_back();
        const std::size_t size = m_input.ConsumeIntegralInRange<std::size_t>(0, 6);
        // About one text in eight takes arbitrary code units; the rest use the letters a to e,
        // which match the ids in kDocument.
        const bool boRandom = m_input.ConsumeIntegralInRange<int>(0, 7) == 0;
        for (std::size_t i = 0; i < size; ++i) {
            units.push_back(boRandom ? m_input.ConsumeIntegral<char16_t>()
                                     : static_cast<char16_t>(u'a' + m_input.ConsumeIntegralInRange<int>(0, 4)));
        }
        // The letters a to e cannot spell Doors, so half of the empty draws become that id. The
        // other half stay empty, which counts as a valid argument.
        if (units.empty() && m_input.ConsumeBool()) {
            units = u"Doors";
        }
        // When the input has run out, each range draw gives its lowest value. A text drawn then
        // has size 0 and lands in case 0 with n = 1, so a step cut short becomes a broken call
        // rather than a valid one.
        switch (m_input.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: {
            const int32_t n = m_input.ConsumeIntegralInRange<int32_t>(1, INT32_MAX);
            m_boBroken = true;
            return {nullptr, n};
        }
        case 1:
            m_boBroken = true;
            return {units.data(), m_input.ConsumeIntegralInRange<int32_t>(INT32_MIN, -1)};
        // Null with length 0 is simply an empty text, so the call is not marked broken. The units
        // drawn above are dropped, which is why surrogates are looked at only after this switch.
        case 2:
            return {nullptr, 0};
        default:
            break;
        }
        if (boStrict && boUnpaired(units)) {
            m_boBroken = true;
        }
        return {units.data(), static_cast<int32_t>(units.size())};
    }
    // A place for an answer, or (sometimes) none.
    template <class T>
    T* out()
    {
        // Each answer gets a slot of 8 bytes in an array aligned to 8, which is enough for a
        // pointer or an int64_t. A larger type would run into the next slot.
        static_assert(sizeof(T) <= 8);
        // A null answer pointer takes no slot, so later answers move up by one. That does no harm,
        // because answer() is used only when nothing in the call is broken.
        if (m_input.ConsumeIntegralInRange<int>(0, 11) == 0) {
            m_boBroken = true;
            return nullptr;
        }
        if (m_outs == m_answers.size()) {
            vFail("too many answers for one call", 0);
        }
        // Slots are given out in the order of the calls to out(), and answer(i) counts in that
        // same order.
        return reinterpret_cast<T*>(m_answers[m_outs++].data());
    }
    // A caller's buffer and its capacity: any room up to its size, asking for the size alone, or
    // broken.
    void room(char16_t*& buffer, int64_t& capacity)
    {
        // Of twelve outcomes, two are broken, one asks for the size alone, and nine give the real
        // buffer with a capacity of 0 to 64. A capacity too small for the result is still valid,
        // so the call may not be refused for it.
        switch (m_input.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
            buffer = nullptr;
            capacity = m_input.ConsumeIntegralInRange<int64_t>(1, INT64_MAX);
            m_boBroken = true;
            return;
        case 1:
            buffer = m_buffer.data();
            capacity = m_input.ConsumeIntegralInRange<int64_t>(INT64_MIN, -1);
            m_boBroken = true;
            return;
        // Null with capacity 0 is allowed, unlike null with a positive capacity in case 0.
        case 2:
            buffer = nullptr;
            capacity = 0;
            return;
        default:
            buffer = m_buffer.data();
            capacity = m_input.ConsumeIntegralInRange<int64_t>(0, static_cast<int64_t>(m_buffer.size()));
        }
    }
    // The arguments of a set answer: the buffer, its room and the three totals (pFound null for a
    // whole list, which is always there).
    struct Set {
        char16_t* buffer = nullptr;
        int64_t capacity = 0;
        int64_t* pNeeded = nullptr;
        int32_t* pCount = nullptr;
        int32_t* pFound = nullptr;
    };
    // Fills the arguments in a fixed order, so the needed size, the count and the found flag take
    // successive slots. With boList, pFound stays null without marking the call broken, because
    // the list calls take no such argument.
    Set set(bool boList = false)
    {
        Set answer;
        room(answer.buffer, answer.capacity);
        answer.pNeeded = out<int64_t>();
        answer.pCount = out<int32_t>();
        if (!boList) {
            answer.pFound = out<int32_t>();
        }
        return answer;
    }
    // Mostly a level, sometimes any number.
    int32_t level()
    {
        // Seven draws in eight give 1 or 2, the rest any 32-bit number. Values from 0 to 2 count
        // as valid, so 0 must not be refused, while -1 or 3 must be.
        const int32_t level = m_input.ConsumeIntegralInRange<int>(0, 7) == 0 ? m_input.ConsumeIntegral<int32_t>()
                                                                             : m_input.ConsumeIntegralInRange(1, 2);
        if (level < 0 || level > 2) {
            m_boBroken = true;
        }
        return level;
    }
    // For arguments that vStep draws itself, such as the type of a report, which Draw cannot
    // judge.
    void vBroken() noexcept { m_boBroken = true; }

    bool boBroken() const noexcept { return m_boBroken; }
    bool boUnwritten() const
    {
        // Checks all 8 bytes of each slot handed out, even if the answer is an int32_t, so a write
        // past the end of a short answer is noticed too.
        for (std::size_t i = 0; i < m_outs; ++i) {
            if (std::any_of(m_answers[i].begin(), m_answers[i].end(), [](unsigned char b) { return b != kUnwritten; })) {
                return false;
            }
        }
        return true;
    }
    // Reads slot i by copying its bytes. Use it only after a call that succeeded with no broken
    // argument; otherwise the slot may still hold the fill pattern.
    template <class T>
    T answer(std::size_t i) const
    {
        T value{};
        std::copy_n(m_answers[i].data(), sizeof(T), reinterpret_cast<unsigned char*>(&value));
        return value;
    }

private:
    // Tells whether a surrogate lacks its partner. D83D DE00 is a pair and passes; a lone DE00, or
    // D83D as the last unit, gives true.
    static bool boUnpaired(const std::u16string& units)
    {
        for (std::size_t i = 0; i < units.size(); ++i) {
            const char16_t unit = units[i];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                // Steps over the low half of the pair; otherwise the next round would meet it
                // alone and take it for unpaired.
                ++i;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                return true;
            }
        }
        return false;
    }

    // The same provider that vStep draws from, so the draws of both interleave, and changing their
    // order changes what a saved input means.
    FuzzedDataProvider& m_input;
    std::deque<std::u16string> m_texts; // stays where it is while more are drawn
    alignas(8) std::array<std::array<unsigned char, 8>, 8> m_answers{};
    std::size_t m_outs = 0;
    bool m_boBroken = false;
    std::array<char16_t, 64> m_buffer{};
};

// The handles made so far by this input, deleted at its end.
struct Handles {
    // Each list holds what successful calls handed out. The lists own these handles until the
    // destructor runs, and vStep reuses them across steps.
    std::vector<ZetAdminWrapper*> wrappers;
    std::vector<const ZetCache*> caches;
    std::vector<ZetWriteAccess*> accesses;

    // Gives null when nothing has been made yet. Testing for that first also keeps size() - 1 from
    // wrapping round on an empty list.
    template <class T>
    static T pick(FuzzedDataProvider& input, const std::vector<T>& from)
    {
        return from.empty() ? nullptr : from[input.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
    }

    ~Handles()
    {
        // Write accesses and caches were obtained through a wrapper, so they are deleted before
        // the wrappers.
        for (ZetWriteAccess* access : accesses) zet_write_access_delete(access);
        for (const ZetCache* cache : caches) zet_cache_delete(cache);
        for (ZetAdminWrapper* wrapper : wrappers) zet_admin_wrapper_delete(wrapper);
    }
};

// Runs one call of the program: picks handles, draws the call number and its arguments, makes the
// call, then judges the status against what Draw recorded. The handles are picked before the call
// number, so their draws come first whether or not the call uses them.
void vStep(FuzzedDataProvider& input, Handles& handles)
{
    Draw draw(input);
    ZetAdminWrapper* const wrapper = Handles::pick(input, handles.wrappers);
    const ZetCache* const cache = Handles::pick(input, handles.caches);
    ZetWriteAccess* const access = Handles::pick(input, handles.accesses);
    // A null handle is a refusal of its own, which the unit tests look at; here the calls that
    // need one wait until one is made.
    const int op = input.ConsumeIntegralInRange<int>(0, 24);
    g_op = op;
    // These ranges must match the switch below. Calls 0, 1, 23 and 24 need no handle; the others
    // return early until theirs exists. Call 0 makes the first wrapper, and caches and accesses
    // come from calls 2 and 3 on a wrapper. A new call needing a handle must fall in the right
    // range, or it would run with null.
    const bool boNeedsWrapper = op >= 2 && op <= 12;
    const bool boNeedsCache = op >= 13 && op <= 17;
    const bool boNeedsAccess = op >= 18 && op <= 22;
    if ((boNeedsWrapper && wrapper == nullptr) || (boNeedsCache && cache == nullptr) ||
        (boNeedsAccess && access == nullptr)) {
        return;
    }
    // Creations, refreshes and the calls on a write access are the ones whose refusal is checked
    // against the files. The snapshot has to be taken before the call; other calls skip reading
    // the tree.
    const bool boChanges = op == 4 || op == 5 || op == 6 || (op >= 18 && op <= 22);
    const std::string before = boChanges ? filesState() : std::string();
    ZetStatus status = ZET_STATUS_OK;
    std::size_t made = 0; // 1 wrapper, 2 cache, 3 edit access
    switch (op) {
    case 0: {
        status = zet_admin_wrapper_new(draw.out<ZetAdminWrapper*>());
        made = 1;
        break;
    }
    case 1: {
        // Each text is drawn in a statement of its own, which fixes the order in which the input
        // is used. C++ leaves the order of evaluation among the arguments of one call open.
        const auto id = draw.text();
        const auto sourceId = draw.text();
        const Draw::Set o = draw.set();
        // The two directions take the same arguments, so one drawn bit picks which is called. The
        // same pattern returns for the wrapper and cache calls below.
        status = input.ConsumeBool() ? zet_classification_classified_ids(id.p, id.n, sourceId.p, sourceId.n, o.buffer,
                                                                         o.capacity, o.pNeeded, o.pCount, o.pFound)
                                     : zet_classification_source_ids(id.p, id.n, sourceId.p, sourceId.n, o.buffer,
                                                                     o.capacity, o.pNeeded, o.pCount, o.pFound);
        break;
    }
    case 2: {
        const auto id = draw.text();
        status = zet_admin_cache_get(wrapper, id.p, id.n, draw.out<const ZetCache*>());
        made = 2;
        break;
    }
    case 3: {
        const auto id = draw.text();
        status = zet_admin_write_access_get(wrapper, id.p, id.n, draw.out<ZetWriteAccess*>());
        made = 3;
        break;
    }
    case 4:
    case 5: {
        const auto id = draw.text();
        const auto a = draw.text();
        const auto b = draw.text();
        const auto c = draw.text();
        const auto d = draw.text();
        const int32_t level = draw.level();
        // Both creation functions share one signature, so calls 4 and 5 differ only in this
        // pointer. The ids are arbitrary, yet a creation that cannot be done must still not come
        // back as refused or failed when its arguments are valid.
        const auto creation = op == 4 ? zet_admin_create_classification : zet_admin_create_classification_new;
        status = creation(wrapper, id.p, id.n, a.p, a.n, b.p, b.n, c.p, c.n, d.p, d.n, input.ConsumeBool(),
                          input.ConsumeBool(), level, draw.out<int32_t>());
        break;
    }
    case 6:
        if (input.ConsumeBool()) {
            const auto id = draw.text();
            status = zet_admin_refresh(wrapper, id.p, id.n, draw.out<int32_t>());
        } else {
            status = zet_admin_refresh_all(wrapper, draw.out<int32_t>());
        }
        break;
    case 7: {
        const auto id = draw.text();
        const auto key = draw.text();
        const Draw::Set o = draw.set();
        status = input.ConsumeBool()
                     ? zet_admin_classified_ids(wrapper, id.p, id.n, key.p, key.n, o.buffer, o.capacity, o.pNeeded,
                                                o.pCount, o.pFound)
                     : zet_admin_source_ids(wrapper, id.p, id.n, key.p, key.n, o.buffer, o.capacity, o.pNeeded,
                                            o.pCount, o.pFound);
        break;
    }
    case 8: {
        const auto id = draw.text();
        const auto key = draw.text();
        auto* pUnits = draw.out<const char16_t*>();
        auto* pLength = draw.out<int64_t>();
        status = input.ConsumeBool() ? zet_admin_classified_id(wrapper, id.p, id.n, key.p, key.n, pUnits, pLength)
                                     : zet_admin_source_id(wrapper, id.p, id.n, key.p, key.n, pUnits, pLength);
        break;
    }
    case 9: {
        const auto id = draw.text();
        auto* pUnits = draw.out<const char16_t*>();
        auto* pLength = draw.out<int64_t>();
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            status = zet_admin_source_definition(wrapper, id.p, id.n, pUnits, pLength);
            break;
        case 1:
            // Only this branch takes a level. Drawing it inside the call is early enough, since
            // the broken mark is read after the switch.
            status = zet_admin_level_file_path(wrapper, id.p, id.n, draw.level(), pUnits, pLength);
            break;
        default:
            status = zet_admin_classification_id_of_file(wrapper, id.p, id.n, pUnits, pLength);
            break;
        }
        break;
    }
    case 10: {
        const auto id = draw.text();
        const auto source = draw.text();
        const auto classified = draw.text();
        status = zet_admin_mapping_exists(wrapper, id.p, id.n, source.p, source.n, classified.p, classified.n,
                                          draw.out<int32_t>());
        break;
    }
    case 11: {
        const auto id = draw.text();
        const auto source = draw.text();
        auto* pLevel = draw.out<int32_t>();
        status = zet_admin_winning_level(wrapper, id.p, id.n, source.p, source.n, pLevel, draw.out<int32_t>());
        break;
    }
    case 12: {
        const Draw::Set o = draw.set(true);
        status = zet_admin_classification_ids(wrapper, o.buffer, o.capacity, o.pNeeded, o.pCount);
        break;
    }
    case 13: {
        const auto key = draw.text();
        const Draw::Set o = draw.set();
        status = input.ConsumeBool()
                     ? zet_cache_classified_ids(cache, key.p, key.n, o.buffer, o.capacity, o.pNeeded, o.pCount, o.pFound)
                     : zet_cache_source_ids(cache, key.p, key.n, o.buffer, o.capacity, o.pNeeded, o.pCount, o.pFound);
        break;
    }
    case 14:
        if (input.ConsumeBool()) {
            const auto key = draw.text();
            auto* pUnits = draw.out<const char16_t*>();
            status = zet_cache_classified_id(cache, key.p, key.n, pUnits, draw.out<int64_t>());
        } else {
            auto* pUnits = draw.out<const char16_t*>();
            status = zet_cache_layout_type(cache, pUnits, draw.out<int64_t>());
        }
        break;
    case 15: {
        const Draw::Set o = draw.set(true);
        status = input.ConsumeBool() ? zet_cache_all_source_ids(cache, o.buffer, o.capacity, o.pNeeded, o.pCount)
                                     : zet_cache_all_classified_ids(cache, o.buffer, o.capacity, o.pNeeded, o.pCount);
        break;
    }
    case 16: {
        const auto source = draw.text();
        const auto classified = draw.text();
        status = zet_cache_mapping_exists(cache, source.p, source.n, classified.p, classified.n, draw.out<int32_t>());
        break;
    }
    case 17: {
        const int32_t level = draw.level();
        status = zet_cache_has_level(cache, level, draw.out<int32_t>());
        break;
    }
    case 18: {
        const int32_t level = draw.level();
        // No wait: a timeout would only slow the run, and the waiting loop is the same either way.
        status = input.ConsumeBool()
                     ? zet_write_access_lock(access, level, draw.out<int32_t>())
                     : zet_write_access_lock_with_refusal(access, level, 0, draw.out<int32_t>(), draw.out<int32_t>());
        break;
    }
    case 19:
    case 20: {
        const auto source = draw.text();
        const auto classified = draw.text();
        const int32_t level = draw.level();
        // Adding and setting take the same arguments, so only the function differs between calls
        // 19 and 20.
        const auto edit = op == 19 ? zet_write_access_add_mapping : zet_write_access_set_mapping;
        status = edit(access, source.p, source.n, classified.p, classified.n, level, draw.out<int32_t>());
        break;
    }
    case 21: {
        const auto key = draw.text();
        const int32_t level = draw.level();
        // Of these four calls only hiding a source has an answer pointer. For the other three the
        // slot check has nothing to look at, so a broken call is judged by its status and by the
        // files.
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const auto classified = draw.text();
            status = zet_write_access_mapping_remove(access, key.p, key.n, classified.p, classified.n, level);
            break;
        }
        case 1:
            status = zet_write_access_mapped_to_source_remove(access, key.p, key.n, level);
            break;
        case 2:
            status = zet_write_access_hide_source(access, key.p, key.n, level, draw.out<int32_t>());
            break;
        default:
            status = zet_write_access_mapped_to_classified_remove(access, key.p, key.n, level);
        }
        break;
    }
    case 22:
        status = zet_write_access_save(access, draw.out<int32_t>());
        break;
    case 23: {
        const auto id = draw.text();
        status = zet_classification_id_fault(id.p, id.n, draw.out<const char16_t*>(), draw.out<int64_t>());
        break;
    }
    default: {
        // A report: its texts are taken as they come, only lengths and pointers are checked.
        const auto message = draw.text(false);
        const auto function = draw.text(false);
        const auto file = draw.text(false);
        // The range goes one past each end of the valid types 0 to 2, so -1 and 3 are drawn too.
        // Draw does not see this number, so it has to be marked broken by hand.
        const int32_t type = input.ConsumeIntegralInRange<int32_t>(-1, 3);
        if (type < 0 || type > 2) {
            draw.vBroken();
        }
        status = zet_assert_add(type, message.p, message.n, function.p, function.n, file.p, file.n, 1);
    }
    }

    // Relies on all arguments having been drawn by now, as any one of them can set the mark. For a
    // broken call, even success or a native failure is an error here.
    if (draw.boBroken()) {
        // A released handle may be told before a broken argument.
        if (status != ZET_STATUS_REFUSED && status != ZET_STATUS_RELEASED) {
            vFail("a call with a broken argument was not refused", status);
        }
        if (!draw.boUnwritten()) {
            vFail("a refused call wrote an answer", status);
        }
        // Compares names and bytes with the snapshot taken before the call. For calls outside
        // boChanges, `before` is empty and is not used.
        if (boChanges && filesState() != before) {
            vFail("a refused call changed a file", status);
        }
        // Must return before the handles are collected: a refused call leaves its slot unwritten,
        // and the fill pattern would be stored as a pointer and used by later steps.
        return;
    }
    // Only these two statuses are wrong for valid arguments. Others pass, since drawn ids may name
    // nothing and a handle may have been released.
    if (status == ZET_STATUS_REFUSED || status == ZET_STATUS_FAILED) {
        vFail("a call with valid arguments was refused or failed", status);
    }
    // The new handle is the only answer of calls 0, 2 and 3, hence slot 0. It is kept only on
    // success; with any other status the slot may hold no handle.
    if (status == ZET_STATUS_OK && made == 1) {
        handles.wrappers.push_back(draw.answer<ZetAdminWrapper*>(0));
    } else if (status == ZET_STATUS_OK && made == 2) {
        handles.caches.push_back(draw.answer<const ZetCache*>(0));
    } else if (status == ZET_STATUS_OK && made == 3) {
        handles.accesses.push_back(draw.answer<ZetWriteAccess*>(0));
    }
}

} // namespace

// Entry point that libFuzzer calls once per input, many times in one process. It rebuilds the
// folders, then runs the steps on them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vWorldReset();
    FuzzedDataProvider input(data, size);
    {
        // The handles are deleted at the end of this block, while the level folders still exist,
        // so the next vWorldReset releases the administrator with none of them left.
        Handles handles;
        // Stops after 64 calls or when the input is used up, so a long input cannot make one run
        // endless. An empty input only resets the world.
        for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
            vStep(input, handles);
        }
    }
    return 0;
}
