// Every entry point of the C ABI against the arguments a caller can get wrong: a null pointer for
// an answer, a null text or buffer with a length, a negative length or capacity, text that is not
// UTF-16. Each is refused with ZET_STATUS_REFUSED before anything happens: no answer is written,
// no file, cache, lock or folder changes. The table names each entry once, with valid arguments
// taken from numbered slots; the test breaks one slot at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/ZetClassificationBridgeC.h"
#include "external/ZetAssert/ZetAssert.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "tests/native/EditSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iUser;

// How one slot is broken.
enum class Fault {
    // Used for the first call of each entry, which shows the slots it takes.
    eNone,
    eNullText,       // a null pointer with a length of 2
    eNegativeLength, // a text's length of -1
    eLoneSurrogate,  // a high surrogate at the end of the text
    eNullAnswer,     // a null pointer for an answer
    eNullBuffer,     // a null buffer with a capacity of 8
    eNegativeRoom,   // a capacity of -1
    eNullSink,       // no function for the reports
};

// Texts and answers each have this many slots, so the slot numbers in the table have to stay below
// 8.
constexpr std::size_t kSlots = 8;
// Fills the answers before a call. It is neither 0 nor part of a null pointer, so a call that
// writes 0 or null can be told from one that writes nothing.
constexpr unsigned char kUnwritten = 0xA5;

// The arguments of one call: every one valid, but for the one slot a case breaks. Which slots an
// entry uses is learnt from its call with valid arguments.
class Args {
public:
    // The handles are borrowed from a World, which deletes them, so a call has to be made while
    // that World lives. The fault and the slot are fixed here; p(), n(), out() and the others then
    // hand out valid values except where the two match.
    Args(ZetAdminWrapper* pWrapper, const ZetCache* pCache, ZetWriteAccess* pLocked, ZetWriteAccess* pUnlocked,
         Fault fault, std::size_t slot)
        : wrapper(pWrapper), cache(pCache), locked(pLocked), unlocked(pUnlocked), m_fault(fault), m_slot(slot)
    {
        for (auto& answer : m_answers) {
            answer.fill(kUnwritten);
        }
    }

    // Text slot `i`: the classification in slot 0, then "s", "c", "d", ...
    const char16_t* p(std::size_t i)
    {
        // Noted before the fault is looked at, so a broken slot counts as used too. p() and n() of
        // one slot leave a single number in the set.
        m_texts.insert(i);
        if (broken(i, Fault::eNullText)) {
            return nullptr;
        }
        if (broken(i, Fault::eLoneSurrogate)) {
            return kLoneSurrogate;
        }
        return kTexts[i].data();
    }
    // Has to be used with p() of the same slot, because the length depends on which text p() gave.
    // A null text and the lone surrogate both go with 2; a valid text goes with its own size, 5
    // for "Doors".
    int32_t n(std::size_t i)
    {
        m_texts.insert(i);
        if (broken(i, Fault::eNegativeLength)) {
            return -1;
        }
        return broken(i, Fault::eNullText) || broken(i, Fault::eLoneSurrogate)
                   ? 2
                   : static_cast<int32_t>(kTexts[i].size());
    }
    // Answer slot `i`, unwritten, or null when broken.
    template <class T>
    T* out(std::size_t i)
    {
        // A slot has 8 bytes, enough for an int64_t or a 64-bit pointer. A larger type would run
        // into the next slot, so it does not compile.
        static_assert(sizeof(T) <= sizeof(m_answers[0]));
        m_outs.insert(i);
        return broken(i, Fault::eNullAnswer) ? nullptr : reinterpret_cast<T*>(m_answers[i].data());
    }
    // No slot number is needed, since an entry takes at most one buffer. With the null buffer,
    // capacity() still gives 64, so the call is told of room that is not there.
    char16_t* buffer()
    {
        m_boRoom = true;
        return m_fault == Fault::eNullBuffer ? nullptr : m_buffer.data();
    }
    int64_t capacity()
    {
        m_boRoom = true;
        return m_fault == Fault::eNegativeRoom ? -1 : static_cast<int64_t>(m_buffer.size());
    }
    ZetAssertSink sink()
    {
        m_boSink = true;
        // The lambda captures nothing and so converts to the plain function pointer that the C
        // interface takes.
        const ZetAssertSink ignore = [](void*, int32_t, const char16_t*, int64_t, const char16_t*, int64_t,
                                        const char16_t*, int64_t, int32_t) {};
        return m_fault == Fault::eNullSink ? nullptr : ignore;
    }

    // The slots the call used.
    const std::set<std::size_t>& texts() const noexcept { return m_texts; }
    // Like the other three records of use, this is empty until an entry's call has asked for its
    // arguments.
    const std::set<std::size_t>& outs() const noexcept { return m_outs; }
    bool boRoom() const noexcept { return m_boRoom; }
    bool boSink() const noexcept { return m_boSink; }
    // Whether an answer slot still holds what it held before the call.
    bool boUnwritten(std::size_t i) const
    {
        // All 8 bytes are compared, whatever the answer's type: an int32_t set to 0 changes four
        // of them, which is enough to show.
        return std::all_of(m_answers[i].begin(), m_answers[i].end(), [](unsigned char b) { return b == kUnwritten; });
    }

    ZetAdminWrapper* const wrapper;
    const ZetCache* const cache;
    ZetWriteAccess* const locked;   // holds the user level
    ZetWriteAccess* const unlocked; // holds no level

private:
    // Serves the faults of texts and answers, the ones that belong to a numbered slot. Buffer,
    // capacity and sink compare the fault alone.
    bool broken(std::size_t i, Fault fault) const noexcept { return m_fault == fault && m_slot == i; }

    // The index is the slot number. The short ids fit the mappings that World sets up: "s" is a
    // mapped source, and "c" and "d" are classified ids that it maps to.
    static constexpr std::array<std::u16string_view, kSlots> kTexts = {u"Doors", u"s", u"c", u"d",
                                                                        u"e",     u"f", u"g", u"h"};
    // A high surrogate needs a low one after it. Within the length of 2 that n() gives, nothing
    // follows, and the closing 0 would not be a low surrogate either.
    static constexpr char16_t kLoneSurrogate[] = {u's', static_cast<char16_t>(0xD800), 0};

    Fault m_fault;
    std::size_t m_slot;
    std::set<std::size_t> m_texts;
    std::set<std::size_t> m_outs;
    bool m_boRoom = false;
    bool m_boSink = false;
    // out() hands these rows out by a cast, so each one has to be aligned for a pointer or an
    // int64_t; rows of 8 bytes in an array aligned to 8 all are.
    alignas(8) std::array<std::array<unsigned char, 8>, kSlots> m_answers{};
    std::array<char16_t, 64> m_buffer{};
};

// One row of the table. A new entry point needs only its name and a call, since the slots are
// learnt by running it; the last two members list exceptions to the faults that are tried.
struct Entry {
    const char* name;
    // Takes from Args each argument that is to be broken. A constant written into the row keeps
    // its value in every case.
    std::function<ZetStatus(Args&)> call;
    // Text slots whose negative length means something of its own, not a fault.
    std::set<std::size_t> negativeMeans = {};
    // The texts are a report's, taken with U+FFFD for what is not UTF-16.
    bool boReport = false;
};

// Deletes what a call made, once it succeeded.
template <class T, class Delete>
ZetStatus made(ZetStatus status, T* pMade, Delete remove)
{
    // *pMade is read only after a success: in the case of a null answer pMade itself is null, and
    // after other refusals the slot holds filler bytes. Deleting at once also keeps the new object
    // from outliving the World it was made in.
    if (status == ZET_STATUS_OK) {
        remove(*pMade);
    }
    return status;
}

// Built on the first call and kept until the process ends. Each row has to return ZET_STATUS_OK in
// a fresh World when nothing is broken, or the test fails before it tries a fault. Rows that take
// a lock use a.unlocked; rows that edit use a.locked.
const std::vector<Entry>& entries()
{
    static const std::vector<Entry> table = {
        {"zet_classification_has",
         [](Args& a) { return zet_classification_has(a.p(0), a.n(0), a.out<int32_t>(0)); }},
        {"zet_classification_classified_ids",
         [](Args& a) {
             return zet_classification_classified_ids(a.p(0), a.n(0), a.p(1), a.n(1), a.buffer(), a.capacity(),
                                                      a.out<int64_t>(0), a.out<int32_t>(1), a.out<int32_t>(2));
         }},
        {"zet_classification_source_ids",
         [](Args& a) {
             return zet_classification_source_ids(a.p(0), a.n(0), a.p(1), a.n(1), a.buffer(), a.capacity(),
                                                  a.out<int64_t>(0), a.out<int32_t>(1), a.out<int32_t>(2));
         }},
        {"zet_classification_classified_id",
         [](Args& a) {
             // A text comes back as a pointer and a length, in two slots. Each is made null on its
             // own, and the refused call then has to leave the other one unwritten.
             return zet_classification_classified_id(a.p(0), a.n(0), a.p(1), a.n(1), a.out<const char16_t*>(0),
                                                     a.out<int64_t>(1));
         }},
        {"zet_classification_source_id",
         [](Args& a) {
             return zet_classification_source_id(a.p(0), a.n(0), a.p(1), a.n(1), a.out<const char16_t*>(0),
                                                 a.out<int64_t>(1));
         }},
        {"zet_classification_id_fault",
         [](Args& a) {
             return zet_classification_id_fault(a.p(0), a.n(0), a.out<const char16_t*>(0), a.out<int64_t>(1));
         }},
        {"zet_directories_set",
         [](Args& a) {
             // The list holds a single directory, text slot 1, so a broken text here sits inside
             // an array. Arrays that are null themselves have a test of their own further down.
             const char16_t* const users[] = {a.p(1)};
             const int32_t lengths[] = {a.n(1)};
             // Negative lengths in slots 0 and 2 are accepted here, so the row lists those slots
             // below. In slot 1, a directory of the list, a negative length is still refused.
             return zet_directories_set(a.p(0), a.n(0), users, lengths, 1, a.p(2), a.n(2));
         },
         {0, 2}},
        {"zet_admin_wrapper_new",
         [](Args& a) {
             // Kept in a variable because the call and made() need the same place: one fills it,
             // the other deletes what it holds.
             ZetAdminWrapper** pMade = a.out<ZetAdminWrapper*>(0);
             return made(zet_admin_wrapper_new(pMade), pMade, zet_admin_wrapper_delete);
         }},
        {"zet_admin_has_classification",
         [](Args& a) { return zet_admin_has_classification(a.wrapper, a.p(0), a.n(0), a.out<int32_t>(0)); }},
        {"zet_admin_create_classification",
         [](Args& a) {
             // World writes a Doors file at the user level only, so the project level is free for
             // a new one. A refused call that created it all the same would show in state() as an
             // added path.
             return zet_admin_create_classification(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.p(2), a.n(2),
                                                    a.p(3), a.n(3), a.p(4), a.n(4), 0, 1, iProject,
                                                    a.out<int32_t>(0));
         }},
        {"zet_admin_create_classification_new",
         [](Args& a) {
             return zet_admin_create_classification_new(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.p(2), a.n(2),
                                                        a.p(3), a.n(3), a.p(4), a.n(4), 0, 1, iProject,
                                                        a.out<int32_t>(0));
         }},
        {"zet_admin_cache_get",
         [](Args& a) {
             const ZetCache** pMade = a.out<const ZetCache*>(0);
             return made(zet_admin_cache_get(a.wrapper, a.p(0), a.n(0), pMade), pMade, zet_cache_delete);
         }},
        {"zet_admin_source_definition",
         [](Args& a) {
             return zet_admin_source_definition(a.wrapper, a.p(0), a.n(0), a.out<const char16_t*>(0),
                                                a.out<int64_t>(1));
         }},
        {"zet_admin_classified_definition",
         [](Args& a) {
             return zet_admin_classified_definition(a.wrapper, a.p(0), a.n(0), a.out<const char16_t*>(0),
                                                    a.out<int64_t>(1));
         }},
        {"zet_admin_layout_type",
         [](Args& a) {
             return zet_admin_layout_type(a.wrapper, a.p(0), a.n(0), a.out<const char16_t*>(0), a.out<int64_t>(1));
         }},
        {"zet_admin_source_root",
         [](Args& a) {
             return zet_admin_source_root(a.wrapper, a.p(0), a.n(0), a.out<const char16_t*>(0), a.out<int64_t>(1));
         }},
        {"zet_admin_classified_root",
         [](Args& a) {
             return zet_admin_classified_root(a.wrapper, a.p(0), a.n(0), a.out<const char16_t*>(0),
                                              a.out<int64_t>(1));
         }},
        {"zet_admin_mapping_exists",
         [](Args& a) {
             return zet_admin_mapping_exists(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.p(2), a.n(2),
                                             a.out<int32_t>(0));
         }},
        {"zet_admin_classified_ids",
         [](Args& a) {
             return zet_admin_classified_ids(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.buffer(), a.capacity(),
                                             a.out<int64_t>(0), a.out<int32_t>(1), a.out<int32_t>(2));
         }},
        {"zet_admin_source_ids",
         [](Args& a) {
             return zet_admin_source_ids(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.buffer(), a.capacity(),
                                         a.out<int64_t>(0), a.out<int32_t>(1), a.out<int32_t>(2));
         }},
        {"zet_admin_classified_id",
         [](Args& a) {
             return zet_admin_classified_id(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.out<const char16_t*>(0),
                                            a.out<int64_t>(1));
         }},
        {"zet_admin_source_id",
         [](Args& a) {
             return zet_admin_source_id(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.out<const char16_t*>(0),
                                        a.out<int64_t>(1));
         }},
        {"zet_admin_write_access_get",
         [](Args& a) {
             ZetWriteAccess** pMade = a.out<ZetWriteAccess*>(0);
             return made(zet_admin_write_access_get(a.wrapper, a.p(0), a.n(0), pMade), pMade,
                         zet_write_access_delete);
         }},
        {"zet_admin_winning_level",
         [](Args& a) {
             return zet_admin_winning_level(a.wrapper, a.p(0), a.n(0), a.p(1), a.n(1), a.out<int32_t>(0),
                                            a.out<int32_t>(1));
         }},
        {"zet_admin_level_file_path",
         [](Args& a) {
             return zet_admin_level_file_path(a.wrapper, a.p(0), a.n(0), iUser, a.out<const char16_t*>(0),
                                              a.out<int64_t>(1));
         }},
        {"zet_admin_refresh",
         [](Args& a) { return zet_admin_refresh(a.wrapper, a.p(0), a.n(0), a.out<int32_t>(0)); }},
        {"zet_admin_refresh_all", [](Args& a) { return zet_admin_refresh_all(a.wrapper, a.out<int32_t>(0)); }},
        {"zet_admin_classification_ids",
         [](Args& a) {
             return zet_admin_classification_ids(a.wrapper, a.buffer(), a.capacity(), a.out<int64_t>(0),
                                                 a.out<int32_t>(1));
         }},
        {"zet_admin_classification_id_of_file",
         [](Args& a) {
             // The text in slot 0 is taken as a file here. "Doors" need not be a level file, since
             // the test asks only for ZET_STATUS_OK and does not look at the answer.
             return zet_admin_classification_id_of_file(a.wrapper, a.p(0), a.n(0), a.out<const char16_t*>(0),
                                                        a.out<int64_t>(1));
         }},
        {"zet_admin_file_levels",
         [](Args& a) { return zet_admin_file_levels(a.wrapper, a.p(0), a.n(0), a.out<int32_t>(0)); }},
        {"zet_admin_multiple_source",
         [](Args& a) { return zet_admin_multiple_source(a.wrapper, a.p(0), a.n(0), a.out<int32_t>(0)); }},
        {"zet_admin_multiple_classification",
         [](Args& a) { return zet_admin_multiple_classification(a.wrapper, a.p(0), a.n(0), a.out<int32_t>(0)); }},
        {"zet_cache_layout_type",
         [](Args& a) { return zet_cache_layout_type(a.cache, a.out<const char16_t*>(0), a.out<int64_t>(1)); }},
        {"zet_cache_classification_filter",
         [](Args& a) {
             return zet_cache_classification_filter(a.cache, a.out<const char16_t*>(0), a.out<int64_t>(1));
         }},
        {"zet_cache_classified_ids",
         [](Args& a) {
             // state() below makes the same call and reads the three answers as the length needed,
             // the count and whether the source was found.
             return zet_cache_classified_ids(a.cache, a.p(1), a.n(1), a.buffer(), a.capacity(), a.out<int64_t>(0),
                                             a.out<int32_t>(1), a.out<int32_t>(2));
         }},
        {"zet_cache_classified_id",
         [](Args& a) {
             return zet_cache_classified_id(a.cache, a.p(1), a.n(1), a.out<const char16_t*>(0), a.out<int64_t>(1));
         }},
        {"zet_cache_source_ids",
         [](Args& a) {
             return zet_cache_source_ids(a.cache, a.p(1), a.n(1), a.buffer(), a.capacity(), a.out<int64_t>(0),
                                         a.out<int32_t>(1), a.out<int32_t>(2));
         }},
        {"zet_cache_source_id",
         [](Args& a) {
             return zet_cache_source_id(a.cache, a.p(1), a.n(1), a.out<const char16_t*>(0), a.out<int64_t>(1));
         }},
        {"zet_cache_all_source_ids",
         [](Args& a) {
             return zet_cache_all_source_ids(a.cache, a.buffer(), a.capacity(), a.out<int64_t>(0), a.out<int32_t>(1));
         }},
        {"zet_cache_all_classified_ids",
         [](Args& a) {
             return zet_cache_all_classified_ids(a.cache, a.buffer(), a.capacity(), a.out<int64_t>(0),
                                                 a.out<int32_t>(1));
         }},
        {"zet_cache_mapping_exists",
         [](Args& a) {
             // Slots 1 and 2 hold s and c, a pair that World's user file maps.
             return zet_cache_mapping_exists(a.cache, a.p(1), a.n(1), a.p(2), a.n(2), a.out<int32_t>(0));
         }},
        {"zet_cache_winning_level",
         [](Args& a) {
             return zet_cache_winning_level(a.cache, a.p(1), a.n(1), a.out<int32_t>(0), a.out<int32_t>(1));
         }},
        {"zet_cache_has_level", [](Args& a) { return zet_cache_has_level(a.cache, iUser, a.out<int32_t>(0)); }},
        {"zet_write_access_move",
         [](Args& a) {
             ZetWriteAccess** pMade = a.out<ZetWriteAccess*>(0);
             // The access that is moved from stays World's to delete; only the newly made one is
             // deleted here.
             return made(zet_write_access_move(a.locked, pMade), pMade, zet_write_access_delete);
         }},
        {"zet_write_access_lock",
         [](Args& a) { return zet_write_access_lock(a.unlocked, iProject, a.out<int32_t>(0)); }},
        {"zet_write_access_lock_refusal",
         [](Args& a) { return zet_write_access_lock_refusal(a.locked, a.out<int32_t>(0)); }},
        {"zet_write_access_lock_same_file",
         [](Args& a) { return zet_write_access_lock_same_file(a.locked, a.out<int32_t>(0), a.out<int32_t>(1)); }},
        {"zet_write_access_add_mapping",
         [](Args& a) {
             // Edits go to iUser because that is the level a.locked holds.
             return zet_write_access_add_mapping(a.locked, a.p(1), a.n(1), a.p(2), a.n(2), iUser, a.out<int32_t>(0));
         }},
        {"zet_write_access_set_mapping",
         [](Args& a) {
             return zet_write_access_set_mapping(a.locked, a.p(1), a.n(1), a.p(2), a.n(2), iUser, a.out<int32_t>(0));
         }},
        {"zet_write_access_hide_source",
         [](Args& a) { return zet_write_access_hide_source(a.locked, a.p(1), a.n(1), iUser, a.out<int32_t>(0)); }},
        {"zet_write_access_mapping_remove",
         [](Args& a) { return zet_write_access_mapping_remove(a.locked, a.p(1), a.n(1), a.p(3), a.n(3), iUser); }},
        {"zet_write_access_mapped_to_source_remove",
         [](Args& a) { return zet_write_access_mapped_to_source_remove(a.locked, a.p(1), a.n(1), iUser); }},
        {"zet_write_access_mapped_to_classified_remove",
         [](Args& a) { return zet_write_access_mapped_to_classified_remove(a.locked, a.p(3), a.n(3), iUser); }},
        {"zet_write_access_save", [](Args& a) { return zet_write_access_save(a.locked, a.out<int32_t>(0)); }},
        {"zet_write_access_save_failure",
         [](Args& a) { return zet_write_access_save_failure(a.locked, a.out<int32_t>(0)); }},
        {"zet_library_version",
         [](Args& a) { return zet_library_version(a.out<const char16_t*>(0), a.out<int64_t>(1)); }},
        {"zet_classification_generation",
         [](Args& a) { return zet_classification_generation(a.out<const volatile int64_t*>(0)); }},
        {"zet_write_access_save_reason",
         [](Args& a) {
             return zet_write_access_save_reason(a.locked, iUser, a.out<int32_t>(0), a.out<const char16_t*>(1),
                                                 a.out<int64_t>(2));
         }},
        {"zet_write_access_lock_reason",
         [](Args& a) {
             return zet_write_access_lock_reason(a.locked, a.out<int32_t>(0), a.out<const char16_t*>(1),
                                                 a.out<int64_t>(2));
         }},
        {"zet_write_access_lock_wait",
         [](Args& a) { return zet_write_access_lock_wait(a.unlocked, iProject, 0, a.out<int32_t>(0)); }},
        {"zet_write_access_lock_with_refusal",
         [](Args& a) {
             // The rows that take a lock ask for iProject, which World leaves free, so the valid
             // call can succeed. A broken call that locked it anyway is caught by
             // boLockable(iProject).
             return zet_write_access_lock_with_refusal(a.unlocked, iProject, 0, a.out<int32_t>(0), a.out<int32_t>(1));
         }},
        {"zet_write_access_discard", [](Args& a) { return zet_write_access_discard(a.unlocked); }},
        {"zet_assert_is_enabled", [](Args& a) { return zet_assert_is_enabled(a.out<int32_t>(0)); }},
        {"zet_assert_add",
         [](Args& a) { return zet_assert_add(2, a.p(1), a.n(1), a.p(2), a.n(2), a.p(3), a.n(3), 7); },
         {},
         true},
        {"zet_assert_handler_install",
         [](Args& a) {
             // A handler left installed would go on receiving the reports of later calls, so
             // made() removes it at once.
             ZetAssertHandler** pMade = a.out<ZetAssertHandler*>(0);
             return made(zet_assert_handler_install(a.sink(), nullptr, pMade), pMade, zet_assert_handler_remove);
         }},
    };
    return table;
}

// Level folders with Doors at the user level (s mapped to c, t to d, with an unsaved edit that
// maps u to e), the process-wide administrator over them, a cache, an edit access that holds the
// user level and one that holds none.
class World {
public:
    World()
    {
        // Drops an administrator that an earlier test may have left, so that the next one starts
        // from this World's folders. Those exist already, since members are built before this body
        // runs.
        EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK);
        zet::test::vLevelFileWrite(m_folders, iUser, zet::test::documentMake("Doors", "def", {{"s", "c"}, {"t", "d"}}));
        const std::u16string_view id = u"Doors";
        EXPECT_EQ(zet_admin_wrapper_new(&m_wrapper), ZET_STATUS_OK);
        // The C interface takes a text with its length; 5 is that of "Doors".
        EXPECT_EQ(zet_admin_cache_get(m_wrapper, id.data(), 5, &m_cache), ZET_STATUS_OK);
        EXPECT_EQ(zet_admin_write_access_get(m_wrapper, id.data(), 5, &m_locked), ZET_STATUS_OK);
        EXPECT_EQ(zet_admin_write_access_get(m_wrapper, id.data(), 5, &m_unlocked), ZET_STATUS_OK);
        int32_t result = 0;
        // The call returns ZET_STATUS_OK whether or not it got the lock, and `result` tells which.
        // Hence both checks, here and in boLockable.
        EXPECT_EQ(zet_write_access_lock(m_locked, iUser, &result), ZET_STATUS_OK);
        EXPECT_EQ(result, 1);
        const std::u16string_view u = u"u";
        const std::u16string_view e = u"e";
        // This edit is left unsaved, so a call that saved it by mistake would change the bytes of
        // the user file and show in state().
        EXPECT_EQ(zet_write_access_add_mapping(m_locked, u.data(), 1, e.data(), 1, iUser, &result), ZET_STATUS_OK);
    }
    // A copy would delete the same four handles a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    // Gives the handles back before the administrator is released: first the edit accesses, with
    // the lock one of them holds, then the cache, then the wrapper they were all taken from.
    ~World()
    {
        zet_write_access_delete(m_unlocked);
        zet_write_access_delete(m_locked);
        zet_cache_delete(m_cache);
        zet_admin_wrapper_delete(m_wrapper);
        EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK);
    }

    // The result borrows this World's handles, so it can be used for a call only while the World
    // lives.
    Args args(Fault fault, std::size_t slot) const { return Args(m_wrapper, m_cache, m_locked, m_unlocked, fault, slot); }

    // Everything a call could change, written out: the files with their bytes, the level folders
    // of the next administrator, the merged view, and which levels the edit accesses hold.
    std::string state() const
    {
        std::string text;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folders.root())) {
            files.push_back(entry.path());
        }
        // The iterator gives no fixed order; without the sort two equal states could give
        // different texts.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            // The path is added for folders too, so even a new empty folder changes the text.
            text += file.string() + "\n";
            if (std::filesystem::is_regular_file(file)) {
                std::ifstream stream(file, std::ios::binary);
                text.append(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
            }
        }
        // Setting the directories touches no file, so a change by zet_directories_set shows only
        // in this part.
        const zet::DirectoriesInterface& directories = zet::Directories::getInstance();
        text += directories.systemDirectory().string() + " " + directories.projectDirectory().string();
        for (const auto& user : directories.userDirectories()) {
            text += " " + user.string();
        }
        std::array<char16_t, 256> buffer{};
        int64_t needed = 0;
        int32_t count = 0;
        EXPECT_EQ(zet_cache_all_source_ids(m_cache, buffer.data(), 256, &needed, &count), ZET_STATUS_OK);
        // `needed` is used as the number of units written, which holds while the ids fit into the
        // 256 units of the buffer, as World's few short ones do. Each unit is narrowed to a char,
        // which loses nothing for ASCII.
        text += "\nsources " + std::string(buffer.begin(), buffer.begin() + needed);
        EXPECT_EQ(zet_cache_all_classified_ids(m_cache, buffer.data(), 256, &needed, &count), ZET_STATUS_OK);
        text += "\nclassified " + std::string(buffer.begin(), buffer.begin() + needed);
        int32_t found = 0;
        const std::u16string_view s = u"s";
        // The two lists above would stay the same if s were mapped to d instead of c; asking for s
        // by itself shows such a change.
        EXPECT_EQ(zet_cache_classified_ids(m_cache, s.data(), 1, buffer.data(), 256, &needed, &count, &found),
                  ZET_STATUS_OK);
        text += "\nof s " + std::string(buffer.begin(), buffer.begin() + needed);
        return text;
    }

    // Whether the level can be locked by an edit access of its own, which then gives it up.
    bool boLockable(zet::cache::Level level) const
    {
        // Asks through a new access, so the two that World keeps are not altered by the question.
        const std::u16string_view id = u"Doors";
        ZetWriteAccess* pOther = nullptr;
        EXPECT_EQ(zet_admin_write_access_get(m_wrapper, id.data(), 5, &pOther), ZET_STATUS_OK);
        int32_t result = 0;
        EXPECT_EQ(zet_write_access_lock(pOther, level, &result), ZET_STATUS_OK);
        // The lock goes with the access, so the level is free again before the answer is returned.
        zet_write_access_delete(pOther);
        return result == 1;
    }

private:
    // Declared first and so destroyed last: the folders are still there while the destructor's
    // body gives back the handles that work on them.
    zet::test::LevelFolders m_folders;
    ZetAdminWrapper* m_wrapper = nullptr;
    const ZetCache* m_cache = nullptr;
    ZetWriteAccess* m_locked = nullptr;
    ZetWriteAccess* m_unlocked = nullptr;
};

// Names the broken argument in the trace of a failing case. The switch has no default, so a
// compiler can warn when a new fault has no text; the last return is left for values outside the
// enumeration.
std::string faultName(Fault fault)
{
    switch (fault) {
    case Fault::eNone:
        return "none";
    case Fault::eNullText:
        return "a null text with a length";
    case Fault::eNegativeLength:
        return "a negative length";
    case Fault::eLoneSurrogate:
        return "a lone surrogate";
    case Fault::eNullAnswer:
        return "a null pointer for an answer";
    case Fault::eNullBuffer:
        return "a null buffer with a capacity";
    case Fault::eNegativeRoom:
        return "a negative capacity";
    case Fault::eNullSink:
        return "a null sink";
    }
    return "?";
}

// Each entry is first called with valid arguments to learn its slots. From these comes a list of
// faults, and each fault gets one call in a World of its own. The call has to be refused, leave
// the answers as they were, and leave the World's state text equal to the one taken before.
TEST(BridgeCArguments, EveryEntryRefusesEachBrokenArgumentAndChangesNothing)
{
    int refusals = 0;
    for (const Entry& entry : entries()) {
        SCOPED_TRACE(entry.name);
        // With valid arguments the call succeeds; it tells which slots it uses.
        Args probe = [&] {
            World world;
            Args args = world.args(Fault::eNone, 0);
            EXPECT_EQ(entry.call(args), ZET_STATUS_OK);
            // The World ends here, so the handles inside the returned Args no longer point to
            // anything. Only the records of used slots may be read from `probe`.
            return args;
        }();
        // One pair for each call to come. zet_classification_has uses one text and one answer,
        // which gives 3 + 1 = 4 cases; zet_cache_classified_ids uses one text, three answers and a
        // buffer, which gives 3 + 3 + 2 = 8.
        std::vector<std::pair<Fault, std::size_t>> faults;
        for (const std::size_t i : probe.texts()) {
            faults.emplace_back(Fault::eNullText, i);
            if (!entry.negativeMeans.contains(i)) {
                faults.emplace_back(Fault::eNegativeLength, i);
            }
            // A report's text with a lone surrogate is accepted, so expecting a refusal would be
            // wrong there; the next test covers it.
            if (!entry.boReport) {
                faults.emplace_back(Fault::eLoneSurrogate, i);
            }
        }
        for (const std::size_t i : probe.outs()) {
            faults.emplace_back(Fault::eNullAnswer, i);
        }
        if (probe.boRoom()) {
            // The 0 only fills the pair: buffer(), capacity() and sink() do not look at the slot.
            faults.emplace_back(Fault::eNullBuffer, 0);
            faults.emplace_back(Fault::eNegativeRoom, 0);
        }
        if (probe.boSink()) {
            faults.emplace_back(Fault::eNullSink, 0);
        }
        for (const auto& [fault, slot] : faults) {
            SCOPED_TRACE(faultName(fault) + " in slot " + std::to_string(slot));
            // A World for each case keeps a call that did change something from disturbing the
            // cases after it.
            World world;
            const std::string before = world.state();
            Args args = world.args(fault, slot);
            EXPECT_EQ(entry.call(args), ZET_STATUS_REFUSED);
            // The slot that was handed out as null still holds its filler bytes and passes by
            // itself; the check is about the other answers of the call.
            for (const std::size_t i : args.outs()) {
                EXPECT_TRUE(args.boUnwritten(i)) << "answer " << i << " was written";
            }
            EXPECT_EQ(world.state(), before);
            // Needed besides the comparison of state(), whose text does not list the locks held.
            // It comes last because it takes the lock itself for a moment.
            EXPECT_TRUE(world.boLockable(iProject)) << "a lock was taken";
            ++refusals;
        }
    }
    // Without this the test would also pass if the table were empty and nothing had been tried.
    EXPECT_GT(refusals, 0);
}

// A report's texts get through whole, a surrogate without its other half as U+FFFD; nothing else
// of the report is taken as it comes.
TEST(BridgeCArguments, AReportsTextsGetThroughWithReplacementsButItsTypeIsChecked)
{
    std::vector<std::string> messages;
    // Copies each message into a string, since the views in a report need not outlive the call
    // that made it.
    zet::assert::AssertFunctionOne handler(
        [&](const zet::assert::AssertInfo& info) { messages.emplace_back(info.message()); });
    // 0xDC00 is a low surrogate with no high one before it, the opposite half from the one used in
    // the table.
    const char16_t lone[] = {u'a', static_cast<char16_t>(0xDC00), u'b'};
    EXPECT_EQ(zet_assert_add(1, lone, 3, lone, 3, lone, 3, 7), ZET_STATUS_OK);
    // EF BF BD is U+FFFD in UTF-8. The literal is split before "b" because a hex escape takes in
    // every hex digit that follows, and b is one.
    EXPECT_EQ(messages, std::vector<std::string>{"a\xEF\xBF\xBD" "b"});
    // These lie just outside the accepted types: 1 is taken above, and the table's row passes 2.
    for (const int32_t type : {-1, 3}) {
        EXPECT_EQ(zet_assert_add(type, lone, 3, lone, 3, lone, 3, 7), ZET_STATUS_REFUSED);
    }
    // The count is still 1, so the refused reports did not reach the handler.
    EXPECT_EQ(messages.size(), 1u);
}

// Where a call cannot refuse, it writes nothing: zet_failure_get with any null pointer.
TEST(BridgeCArguments, TheFailureIsWrittenOnlyToPlacesGiven)
{
    int32_t result = 0;
    // A refused call comes first, so that there is a failure to be read.
    ASSERT_EQ(zet_classification_has(nullptr, 1, &result), ZET_STATUS_REFUSED);
    const char16_t* type = nullptr;
    int64_t typeLength = -1;
    const char16_t* message = nullptr;
    int64_t messageLength = -1;
    // Only the place for the message is null, yet neither length may change: one missing place
    // keeps the others from being written too.
    zet_failure_get(&type, &typeLength, nullptr, &messageLength);
    EXPECT_EQ(typeLength, -1);
    EXPECT_EQ(messageLength, -1);
    // With all four places given the same failure comes out, so the attempt before did not use it
    // up.
    zet_failure_get(&type, &typeLength, &message, &messageLength);
    EXPECT_EQ(std::u16string(message, static_cast<std::size_t>(messageLength)),
              u"no text given (a null pointer) for a length of 1");
}

// Each thread has its own failure and string answer, made on its first call and given back when
// it ends: many short-lived threads (as a host's pool makes) each read what their own calls left,
// and end cleanly although their last call failed.
TEST(BridgeCArguments, EachThreadReadsItsOwnFailureAndEndsWithIt)
{
    constexpr int kRounds = 8;
    constexpr int kThreads = 16;
    // 8 rounds of 16 threads make 128 threads that start, fail a call and end, so what one thread
    // gives back is followed by new threads in the next round.
    for (int round = 0; round < kRounds; ++round) {
        // Sized before the threads start. Each thread writes only its own element, so no lock is
        // needed.
        std::vector<std::u16string> seen(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&seen, i] {
                // Each thread asks about an id of its own: "a/x" for thread 0, "a/xx" for thread
                // 1. The answer has to have some length, so these ids do have a fault to describe.
                const std::u16string id = u"a/" + std::u16string(static_cast<std::size_t>(i + 1), u'x');
                const char16_t* units = nullptr;
                int64_t length = -1;
                // A failed ASSERT leaves only this lambda. The thread's element then stays empty
                // and fails the comparison after the joins as well.
                ASSERT_EQ(zet_classification_id_fault(id.data(), static_cast<int32_t>(id.size()), &units, &length),
                          ZET_STATUS_OK);
                ASSERT_GT(length, 0);
                int32_t result = 0;
                // The length i + 1 appears in the message and so marks the thread: thread 4 has to
                // read "for a length of 5", and any other number would be another thread's
                // failure.
                ASSERT_EQ(zet_classification_has(nullptr, i + 1, &result), ZET_STATUS_REFUSED);
                const char16_t* type = nullptr;
                int64_t typeLength = -1;
                const char16_t* message = nullptr;
                int64_t messageLength = -1;
                zet_failure_get(&type, &typeLength, &message, &messageLength);
                // Copied while the thread still runs, because the message belongs to the thread
                // and goes when it ends.
                seen[static_cast<std::size_t>(i)] = std::u16string(message, static_cast<std::size_t>(messageLength));
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int i = 0; i < kThreads; ++i) {
            // Only digits, so widening each char to a char16_t below gives the right text.
            const std::string count = std::to_string(i + 1);
            EXPECT_EQ(seen[static_cast<std::size_t>(i)],
                      u"no text given (a null pointer) for a length of " + std::u16string(count.begin(), count.end()));
        }
    }
}

// The list of user directories is an argument like the others.
TEST(BridgeCArguments, ANullListOfUserDirectoriesWithACountIsRefused)
{
    const zet::test::LevelFolders folders;
    const std::u16string_view dir = u"/x";
    const char16_t* const users[] = {dir.data()};
    const int32_t lengths[] = {2};
    // The lambda returns by value, so `before` is a snapshot that a later change of the
    // directories would not alter.
    const auto current = [] { return zet::Directories::getInstance().userDirectories(); };
    const auto before = current();
    // With a count of 1, first the array of texts and then the array of lengths is null. The other
    // one is valid each time, so each refusal has a single cause.
    EXPECT_EQ(zet_directories_set(nullptr, -1, nullptr, lengths, 1, nullptr, -1), ZET_STATUS_REFUSED);
    EXPECT_EQ(zet_directories_set(nullptr, -1, users, nullptr, 1, nullptr, -1), ZET_STATUS_REFUSED);
    EXPECT_EQ(current(), before);
    // With a count of 0 both arrays may be null. The call is accepted and empties the list, which
    // also shows that the -1 lengths did not cause the refusals above.
    EXPECT_EQ(zet_directories_set(nullptr, -1, nullptr, nullptr, 0, nullptr, -1), ZET_STATUS_OK);
    EXPECT_TRUE(current().empty());
}

} // namespace
