using System.Runtime.InteropServices;

namespace zet.bridge;

/// <summary>
/// An array of code units that holds still while native code writes into it, for runtimes without
/// pinned allocation: pinned from its making until it is collected.
/// </summary>
internal sealed unsafe class PinnedUnits
{
    private GCHandle m_pin;

    internal PinnedUnits(int length)
    {
        m_pin = GCHandle.Alloc(new char[length], GCHandleType.Pinned);
        Units = (char*)m_pin.AddrOfPinnedObject();
        Length = length;
    }

    ~PinnedUnits() => m_pin.Free();

    internal char* Units { get; }

    internal int Length { get; }
}
