#pragma once
// The one shape of every check: nothing is evaluated while the sink is off, the record refers
// to literals only, and file and line are those of the check itself.

#include "external/ZetAssert/ZetAssert.h"

// `violation` is the condition that is wrong; it is evaluated only when the sink is enabled.
// `message` and `function` must be string literals.
#define ZET_CHECK(violation, message, function)                                                    \
    do {                                                                                           \
        if (::zet::assert::Assert::isEnabled() && (violation)) {                                   \
            ::zet::assert::Assert::addAssert(::zet::assert::AssertInfo(                            \
                ::zet::assert::Type::eAssert, message, function, __FILE__, __LINE__));             \
        }                                                                                          \
    } while (false)
