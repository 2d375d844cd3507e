/*
 * The answer is fixed by the flags this .cpp is compiled with.
 */
#include "external/ZetPlatform/BuildFlavour.h"

namespace zet::platform {

bool boLibraryOptimised() noexcept
{
#ifdef __OPTIMIZE__
    return true;
#else
    return false;
#endif
}

} // namespace zet::platform
