using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
#if NET
using System.Runtime.InteropServices.Marshalling;
#endif

namespace zet.bridge;

/// <summary>Owns one native object of the C ABI that may be disposed of; zero is no object.</summary>
internal abstract class NativeHandle : SafeHandle
{
    protected NativeHandle() : base(IntPtr.Zero, ownsHandle: true)
    {
    }

    public override bool IsInvalid => handle == IntPtr.Zero;
}

/// <summary>
/// A native object that lives exactly as long as its managed owner (an administrator wrapper, a
/// cache handle): nothing disposes of it, its finaliser frees it. It is no SafeHandle on purpose.
/// A SafeHandle counts the calls in progress in one word that every calling thread writes, so
/// queries on several cores would queue at that word; here no count is needed, since the object
/// cannot be freed during a call: every call keeps its owner, and through it this object, alive
/// until it is back (the GC.KeepAlive of <see cref="Boundary"/>), so the finaliser cannot run.
/// Made only from what a successful call wrote: a failed one may leave its answer unwritten.
/// </summary>
#if NET
internal abstract class OwnedNativeObject
{
    protected OwnedNativeObject(nint address) => Address = address;

    ~OwnedNativeObject()
    {
        if (Address != 0)
        {
            Free(Address);
        }
    }

    /// <summary>The native object; zero is none.</summary>
    internal nint Address { get; }

    public bool IsInvalid => Address == 0;

    protected abstract void Free(nint address);
}

/// <summary>Passes the native object itself: no count is kept (see <see cref="OwnedNativeObject"/>).</summary>
[CustomMarshaller(typeof(CustomMarshallerAttribute.GenericPlaceholder), MarshalMode.ManagedToUnmanagedIn,
                  typeof(OwnedNativeObjectMarshaller<>))]
internal static class OwnedNativeObjectMarshaller<T>
    where T : OwnedNativeObject
{
    public static nint ConvertToUnmanaged(T managed) => managed.Address;
}
#else
// Without the source generator's marshallers (netstandard2.0) the imports marshal a SafeHandle
// themselves; the count it keeps matters little on the runtimes that take this build.
internal abstract class OwnedNativeObject : SafeHandle
{
    protected OwnedNativeObject(nint address) : base(IntPtr.Zero, ownsHandle: true) => SetHandle(address);

    /// <summary>The native object; zero is none.</summary>
    internal nint Address => handle;

    public override bool IsInvalid => handle == IntPtr.Zero;

    protected override bool ReleaseHandle()
    {
        Free(handle);
        return true;
    }

    protected abstract void Free(nint address);
}
#endif

/// <summary>Owns a native administrator wrapper (a pointer to the administrator; freeing it frees only itself).</summary>
#if NET
[NativeMarshalling(typeof(OwnedNativeObjectMarshaller<AdminWrapperHandle>))]
#endif
internal sealed class AdminWrapperHandle(nint address) : OwnedNativeObject(address)
{
    protected override void Free(nint address) => NativeMethods.zet_admin_wrapper_delete(address);
}

/// <summary>
/// Owns a native handle of a classification's cache; freeing it frees only the handle, the cache
/// belongs to the administrator.
/// </summary>
#if NET
[NativeMarshalling(typeof(OwnedNativeObjectMarshaller<CacheHandle>))]
#endif
internal sealed class CacheHandle(nint address) : OwnedNativeObject(address)
{
    protected override void Free(nint address) => NativeMethods.zet_cache_delete(address);
}

/// <summary>
/// Owns a native edit access. Releasing it writes every locked level and unlocks it; that is safe
/// on the finaliser thread, and the handle's reference count keeps it from running while a native
/// call still uses the edit access.
/// </summary>
/// <remarks>
/// .NET runs no finalisers when the process ends, so an edit access that was neither disposed nor
/// finalised by then would lose its edits. Every live one is therefore released when the process
/// exits normally, before the native library's own exit handlers destroy the administrator.
/// </remarks>
internal sealed class WriteAccessHandle : NativeHandle
{
    private static readonly object s_lock = new();
    // Tracks resurrection: a handle waiting for its finaliser is still reached at exit.
    private static readonly Dictionary<nint, WeakReference<WriteAccessHandle>> s_live = new();
    private static bool s_exitHooked;

    /// <summary>How many native edit accesses are alive (not yet released).</summary>
    internal static int Live
    {
        get
        {
            lock (s_lock)
            {
                return s_live.Count;
            }
        }
    }

    /// <summary>Counts the edit access as alive; called once, right after the native call made it.</summary>
    internal WriteAccessHandle Counted()
    {
        if (IsInvalid)
        {
            return this;
        }
        lock (s_lock)
        {
            s_live[handle] = new WeakReference<WriteAccessHandle>(this, trackResurrection: true);
            if (!s_exitHooked)
            {
                AppDomain.CurrentDomain.ProcessExit += (_, _) => ReleaseAll();
                s_exitHooked = true;
            }
        }
        return this;
    }

    /// <summary>Runs right after a native edit access was freed, with its address; for tests.</summary>
    internal static Action<nint>? AfterNativeDelete { get; set; }

    protected override bool ReleaseHandle()
    {
        // Out of the set before the native object is freed: from then on its address may come back
        // as another thread's new edit access, whose entry must stay.
        lock (s_lock)
        {
            s_live.Remove(handle);
        }
        NativeMethods.zet_write_access_delete(handle);
        AfterNativeDelete?.Invoke(handle);
        return true;
    }

    private static void ReleaseAll()
    {
        List<WriteAccessHandle> live = new();
        lock (s_lock)
        {
            foreach (WeakReference<WriteAccessHandle> entry in s_live.Values)
            {
                if (entry.TryGetTarget(out WriteAccessHandle? target))
                {
                    live.Add(target);
                }
            }
        }
        foreach (WriteAccessHandle target in live)
        {
            target.Dispose();
        }
    }
}
