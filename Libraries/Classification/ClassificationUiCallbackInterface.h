#pragma once
// The user interface's callback, implemented by the user interface outside this library; the
// library only calls it, through the managed CommonClassificationCallback.

namespace zet::classification {

class ClassificationUiCallbackInterface {
public:
    ClassificationUiCallbackInterface(const ClassificationUiCallbackInterface&) = delete;
    ClassificationUiCallbackInterface& operator=(const ClassificationUiCallbackInterface&) = delete;
    // Not called by this library: the implementer owns the object.
    virtual ~ClassificationUiCallbackInterface() = default;

    virtual void vApply() = 0;
    virtual void vPostStop() = 0;

protected:
    ClassificationUiCallbackInterface() = default;
};

} // namespace zet::classification
