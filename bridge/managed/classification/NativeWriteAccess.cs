using System;

namespace zet.bridge.classification;

/// <summary>
/// A native edit access as the administrator hands it out, opaque to .NET code: the value that
/// <see cref="WriteAccess(NativeWriteAccess)"/> moves into an object of its own. It is obtained
/// only inside <see cref="Admin.writeAccessGet"/>.
/// </summary>
public sealed class NativeWriteAccess : IDisposable
{
    internal NativeWriteAccess(WriteAccessHandle handle)
    {
        Handle = handle;
    }

    internal WriteAccessHandle Handle { get; }

    /// <summary>
    /// Deletes the native edit access. One that was moved from holds no lock and writes nothing.
    /// </summary>
    public void Dispose() => Handle.Dispose();
}
