using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace zet.bridge.diagnostics;

/// <summary>
/// The process-wide assertion sink, for .NET hosts. The library reports a violated precondition
/// (an edit at a level that is not locked, an illegal level value, a classification created at the
/// system level, ...) as one <see cref="AssertionRecord"/> and then goes on along a fixed fallback;
/// a report never throws and never changes a result. The sink is off unless a handler is installed
/// (or the environment variable ZET_ASSERT is 1, which prints each record on standard error).
/// </summary>
/// <example>
/// <code>
/// var records = new System.Collections.Concurrent.ConcurrentQueue&lt;AssertionRecord&gt;();
/// using (Assertions.Collect(records.Enqueue))
/// {
///     access.boAddMapping("source", "class", Level.iUser); // not locked: one record
/// }
/// </code>
/// </example>
public static unsafe partial class Assertions
{
    private static readonly object s_lock = new();
    // Open scopes, oldest first; the newest one receives.
    private static readonly List<Scope> s_scopes = new();
    private static nint s_nativeHandler;

    /// <summary>Whether records are being collected at this moment, by any handler of the process.</summary>
    public static bool IsEnabled
    {
        get
        {
            return Boundary.AssertIsEnabled();
        }
    }

    /// <summary>
    /// Turns the sink on and hands every record to <paramref name="handler"/> until the returned
    /// object is disposed. Scopes nest: while several are open, the one opened last receives, and
    /// disposing it gives the records back to the one before (in whatever order they are disposed).
    /// </summary>
    /// <remarks>
    /// The handler runs on the thread that made the check, which may be any thread of the process,
    /// the finaliser thread included (an edit access that was not disposed writes its levels there),
    /// and it may run on several threads at once. It must not call into this library: many checks run
    /// while the administrator holds its lock. An exception it throws is swallowed, as the native
    /// sink does, so that a report cannot change the operation that made it. A record that is being
    /// reported while the scope is disposed may still reach it.
    /// </remarks>
    /// <param name="handler">Receives each record.</param>
    /// <returns>The scope; dispose it to remove the handler.</returns>
    /// <exception cref="ArgumentNullException"><paramref name="handler"/> is null.</exception>
    public static IDisposable Collect(Action<AssertionRecord> handler)
    {
        ArgumentNullException.ThrowIfNull(handler);
        var scope = new Scope(handler);
        lock (s_lock)
        {
            if (s_scopes.Count == 0)
            {
#if NET
                s_nativeHandler = Boundary.AssertHandlerInstall(&Receive);
#else
                s_nativeHandler = Boundary.AssertHandlerInstall(
                    (delegate* unmanaged[Cdecl]<nint, int, char*, long, char*, long, char*, long, int, void>)
                    Marshal.GetFunctionPointerForDelegate(s_receive));
#endif
            }
            s_scopes.Add(scope);
        }
        return scope;
    }

    private static void Close(Scope scope)
    {
        lock (s_lock)
        {
            if (!s_scopes.Remove(scope) || s_scopes.Count != 0)
            {
                return;
            }
            Boundary.AssertHandlerRemove(s_nativeHandler);
            s_nativeHandler = 0;
        }
    }

#if NET
    [UnmanagedCallersOnly(CallConvs = [typeof(CallConvCdecl)])]
#else
    // Without entry points for native callers, the sink is a delegate that lives as long as the process.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    private delegate void Sink(nint context, int type, char* message, long messageLength, char* function,
                               long functionLength, char* fileName, long fileNameLength, int lineNo);

    private static readonly Sink s_receive = Receive;

#endif
    private static void Receive(nint context, int type, char* message, long messageLength, char* function,
                                long functionLength, char* fileName, long fileNameLength, int lineNo)
    {
        try
        {
            Scope? receiver;
            lock (s_lock)
            {
                receiver = s_scopes.Count == 0 ? null : s_scopes[^1];
            }
            receiver?.Handler(new AssertionRecord((AssertionType)type, Native.Out(message, messageLength),
                                                  Native.Out(function, functionLength),
                                                  Native.Out(fileName, fileNameLength), lineNo));
        }
        catch (Exception)
        {
            // Nothing may unwind into native code, and a report must not change the operation.
        }
    }

    private sealed class Scope : IDisposable
    {
        internal Scope(Action<AssertionRecord> handler)
        {
            Handler = handler;
        }

        internal Action<AssertionRecord> Handler { get; }

        public void Dispose() => Close(this);
    }
}
