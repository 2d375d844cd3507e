using System.Runtime.InteropServices;
using System.Threading;

namespace zet.bridge;

/// <summary>Owns a native administrator wrapper (a pointer to the administrator; freeing it frees only itself).</summary>
internal sealed class AdminWrapperHandle : SafeHandle
{
    public AdminWrapperHandle() : base(0, ownsHandle: true)
    {
    }

    public override bool IsInvalid => handle == 0;

    protected override bool ReleaseHandle()
    {
        NativeMethods.zet_admin_wrapper_delete(handle);
        return true;
    }
}

/// <summary>
/// Owns a native edit access. Releasing it writes every locked level and unlocks it; that is safe
/// on the finaliser thread, and the handle's reference count keeps it from running while a native
/// call still uses the edit access.
/// </summary>
internal sealed class WriteAccessHandle : SafeHandle
{
    private static int s_live;

    public WriteAccessHandle() : base(0, ownsHandle: true)
    {
    }

    /// <summary>How many native edit accesses are alive (not yet released).</summary>
    internal static int Live => Volatile.Read(ref s_live);

    public override bool IsInvalid => handle == 0;

    /// <summary>Counts the edit access as alive; called once, right after the native call made it.</summary>
    internal WriteAccessHandle Counted()
    {
        if (!IsInvalid)
        {
            Interlocked.Increment(ref s_live);
        }
        return this;
    }

    protected override bool ReleaseHandle()
    {
        NativeMethods.zet_write_access_delete(handle);
        Interlocked.Decrement(ref s_live);
        return true;
    }
}
