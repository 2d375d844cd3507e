using System;
using Xunit;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class CallbackTests
{
    [Fact]
    public void EachCallReachesTheNativeCallbackOnce()
    {
        nint native = TestCallback.zet_test_ui_callback_new(0);
        try
        {
            var callback = new CommonClassificationCallback(native);
            callback.vApply();
            Assert.Equal(1, TestCallback.zet_test_ui_callback_applies(native));
            Assert.Equal(0, TestCallback.zet_test_ui_callback_post_stops(native));
            callback.vApply();
            callback.vPostStop();
            Assert.Equal(2, TestCallback.zet_test_ui_callback_applies(native));
            Assert.Equal(1, TestCallback.zet_test_ui_callback_post_stops(native));
        }
        finally
        {
            TestCallback.zet_test_ui_callback_delete(native);
        }
    }

    [Fact]
    public void NoCallbackIsRejected()
    {
        Assert.Throws<ArgumentNullException>(() => new CommonClassificationCallback(IntPtr.Zero));
    }
}
