// The entry points of the native user-interface callback, which is implemented outside this
// library.

#include "Libraries/Classification/ClassificationUiCallbackInterface.h"
#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

namespace {

zet::classification::ClassificationUiCallbackInterface& callbackOf(ZetUiCallback* callback)
{
    if (callback == nullptr) {
        throw StatusError(ZET_STATUS_REFUSED, "no callback given (a null pointer)");
    }
    return *reinterpret_cast<zet::classification::ClassificationUiCallbackInterface*>(callback);
}

} // namespace

extern "C" {

ZetStatus zet_ui_callback_apply(ZetUiCallback* callback)
{
    return guarded([&] { callbackOf(callback).vApply(); });
}

ZetStatus zet_ui_callback_post_stop(ZetUiCallback* callback)
{
    return guarded([&] { callbackOf(callback).vPostStop(); });
}

} // extern "C"
