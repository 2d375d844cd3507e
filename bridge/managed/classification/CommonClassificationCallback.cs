using System;

namespace zet.bridge.classification;

/// <summary>
/// Calls back into a native user-interface callback (a
/// <c>zet::classification::ClassificationUiCallbackInterface</c> implemented outside this library).
/// </summary>
public partial class CommonClassificationCallback
{
    private readonly nint m_pCallback;

    /// <summary>Forwards to the native callback at <paramref name="pCallback"/>, which must outlive this object.</summary>
    /// <param name="pCallback">Pointer to the native callback; not owned.</param>
    /// <exception cref="ArgumentNullException"><paramref name="pCallback"/> is zero.</exception>
    public CommonClassificationCallback(IntPtr pCallback)
    {
        if (pCallback == IntPtr.Zero)
        {
            throw new ArgumentNullException(nameof(pCallback));
        }
        m_pCallback = pCallback;
    }

    /// <summary>Calls the callback's <c>vApply</c>.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The callback threw.</exception>
    public void vApply() => Boundary.UiCallbackApply(m_pCallback);

    /// <summary>Calls the callback's <c>vPostStop</c>.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The callback threw.</exception>
    public void vPostStop() => Boundary.UiCallbackPostStop(m_pCallback);
}
