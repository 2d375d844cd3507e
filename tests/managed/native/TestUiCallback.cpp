// A user-interface callback for the managed tests: counts its calls and can be told to fail, so
// that the tests see what reaches .NET when a native callback throws.

#include <cstdint>
#include <stdexcept>

#include "Libraries/Classification/ClassificationUiCallbackInterface.h"

namespace {

class CountingCallback final : public zet::classification::ClassificationUiCallbackInterface {
public:
    explicit CountingCallback(std::int32_t failure) noexcept : m_failure(failure) {}

    void vApply() override
    {
        ++m_applies;
        if (m_failure == 1) {
            throw std::runtime_error("Anwenden fehlgeschlagen: Größe \xF0\x9F\x93\x90");
        }
    }

    void vPostStop() override
    {
        ++m_postStops;
        if (m_failure == 2) {
            throw 42;
        }
    }

    std::int32_t m_applies = 0;
    std::int32_t m_postStops = 0;

private:
    std::int32_t m_failure;
};

} // namespace

extern "C" {

// failure: 0 never fails, 1 vApply throws a std::runtime_error, 2 vPostStop throws an int.
__attribute__((visibility("default"))) zet::classification::ClassificationUiCallbackInterface*
zet_test_ui_callback_new(std::int32_t failure)
{
    return new CountingCallback(failure);
}

__attribute__((visibility("default"))) void
zet_test_ui_callback_delete(zet::classification::ClassificationUiCallbackInterface* callback)
{
    delete callback;
}

__attribute__((visibility("default"))) std::int32_t
zet_test_ui_callback_applies(const zet::classification::ClassificationUiCallbackInterface* callback)
{
    return static_cast<const CountingCallback*>(callback)->m_applies;
}

__attribute__((visibility("default"))) std::int32_t
zet_test_ui_callback_post_stops(const zet::classification::ClassificationUiCallbackInterface* callback)
{
    return static_cast<const CountingCallback*>(callback)->m_postStops;
}

} // extern "C"
