// The entry points of the assertion sink: whether it is on, a report from the managed side, and
// handlers that hand every record over to it.

#include <string>

#include "bridge/c/Boundary.h"
#include "external/ZetAssert/ZetAssert.h"

using namespace zet::bridge::c;

// Installing constructs this object and removing destroys it, with no other step in either, so how
// long the sink is served depends on the lifetime of the AssertFunctionOne inside.
struct ZetAssertHandler {
    zet::assert::AssertFunctionOne handler;
};

extern "C" {

ZetStatus zet_assert_is_enabled(int32_t* pResult)
{
    return boolOut(pResult, [] { return zet::assert::Assert::isEnabled(); });
}

ZetStatus zet_assert_add(int32_t type, const char16_t* message, int32_t messageLength, const char16_t* function,
                         int32_t functionLength, const char16_t* fileName, int32_t fileNameLength, int32_t lineNo)
{
    return guarded([&] {
        // A report's texts get through as the sink's own do, malformed units as U+FFFD.
        constexpr Utf8::Malformed kReplaced = Utf8::Malformed::eReplaced;
        const std::string sFileName = Utf8(fileName, fileNameLength, kReplaced).string();
        const std::string sFunction = Utf8(function, functionLength, kReplaced).string();
        const std::string sMessage = Utf8(message, messageLength, kReplaced).string();
        // Checked before the cast below, so -1 or 3 is refused and never becomes a Type. The
        // bounds are the first and last accepted values: a type numbered after eInfo needs the
        // upper one moved.
        if (type < static_cast<int32_t>(zet::assert::Type::eAssert) ||
            type > static_cast<int32_t>(zet::assert::Type::eInfo)) {
            throw StatusError(ZET_STATUS_REFUSED, "report type " + std::to_string(type) +
                                                      " is none of 0 (assert), 1 (warning) and 2 (info)");
        }
        zet::assert::Assert::addAssert(
            zet::assert::AssertInfo(static_cast<zet::assert::Type>(type), sMessage, sFunction, sFileName, lineNo));
    });
}

// The context is never read here, only handed back to the sink with each record, so it may be
// null. Otherwise it must stay valid while the handler exists.
ZetStatus zet_assert_handler_install(ZetAssertSink sink, void* context, ZetAssertHandler** pHandler)
{
    return guarded([&] {
        vPlacesCheck(pHandler);
        // Refused at installation, because the lambda calls the sink later without testing it.
        if (sink == nullptr) {
            throw StatusError(ZET_STATUS_REFUSED, "no sink given (a null function pointer)");
        }
        *pHandler = new ZetAssertHandler{zet::assert::AssertFunctionOne([sink, context](const zet::assert::AssertInfo& info) {
            // These three strings live only for one record. The sink receives pointers into them
            // and must copy what it wants to keep.
            const zet::str::WString message = zet::str::to_utfWide(info.message());
            const zet::str::WString function = zet::str::to_utfWide(info.function());
            const zet::str::WString fileName = zet::str::to_utfWide(info.fileName());
            sink(context, static_cast<int32_t>(info.type()), unitsOut(message), static_cast<int64_t>(message.size()),
                 unitsOut(function), static_cast<int64_t>(function.size()), unitsOut(fileName),
                 static_cast<int64_t>(fileName.size()), info.lineNo());
        })};
    });
}

// Takes null without effect and each handler only once. The context stays the caller's to free.
void zet_assert_handler_remove(ZetAssertHandler* handler)
{
    delete handler;
}

} // extern "C"
