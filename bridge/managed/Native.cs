using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;

namespace zet.bridge;

/// <summary>The managed half of the boundary: arguments in, answers and failures out.</summary>
internal static unsafe class Native
{
    /// <summary>The text of the exception for a null string argument.</summary>
    internal const string NullText = "NULLPTR is not supported for this conversion.";

    /// <summary>The text of the exception for a string answer that no .NET string can hold.</summary>
    internal const string TooLongText = "Size of string exceeds INT_MAX.";

    /// <summary>The key of <see cref="Exception.Data"/> under which a native failure keeps its C++ type.</summary>
    internal const string NativeTypeKey = "NativeExceptionType";

    /// <summary>
    /// Checks one string argument before anything is handed to native code. A method with several
    /// string arguments checks them from the last to the first.
    /// </summary>
    internal static string In(string? text)
    {
        if (text is null)
        {
            throw new ArgumentNullException(NullText);
        }
        return text;
    }

    /// <summary>Copies a string answer out of the native thread buffer at once.</summary>
    internal static string Out(char* units, long length)
    {
        if (length > int.MaxValue)
        {
            throw new ArgumentOutOfRangeException(TooLongText);
        }
        return length <= 0 ? string.Empty : new string(units, 0, (int)length);
    }

    /// <summary>
    /// Turns a failed native call into the exception a .NET caller meets for a native exception,
    /// carrying the native message; the C++ type goes into <see cref="Exception.Data"/>.
    /// </summary>
    internal static void Check(int status)
    {
        if (status != Ok)
        {
            throw Failure(status);
        }
    }

    // The statuses of the C ABI (ZET_STATUS_*).
    private const int Ok = 0;
    private const int Released = 2;
    private const int Refused = 3;
    private const int Busy = 4;

    private static Exception Failure(int status)
    {
        NativeMethods.zet_failure_get(out char* type, out long typeLength, out char* message, out long messageLength);
        string text = Clipped(message, messageLength);
        switch (status)
        {
            case Released:
                return new ObjectDisposedException(nameof(classification.AdminWrapper), text);
            case Refused:
                return new ArgumentException(text);
            case Busy:
                return new InvalidOperationException(text);
        }
        string nativeType = Clipped(type, typeLength);
        var exception = new SEHException(text);
        exception.Data[NativeTypeKey] = nativeType.Length == 0 ? "unknown" : nativeType;
        return exception;
    }

    // A failure is reported even when its description is absurdly long.
    private static string Clipped(char* units, long length) => Out(units, Math.Min(length, int.MaxValue));

    /// <summary>The answer of a native string query, once its status is checked.</summary>
    internal static string StringAnswer(int status, char* units, long length)
    {
        Check(status);
        return Out(units, length);
    }

    /// <summary>The answer of a native yes/no query, once its status is checked.</summary>
    internal static bool BoolAnswer(int status, int result)
    {
        Check(status);
        return result != 0;
    }
}

/// <summary>
/// Receives the ids of a native set, one call per id, on the thread that made the native call and
/// before that call returns. A failure while receiving (no memory, an id too long for a .NET
/// string) stops the native loop and is thrown once the native call is back.
/// </summary>
internal sealed unsafe class IdCollector : IDisposable
{
    private readonly List<string> m_ids = new();
    private Exception? m_fault;
    private GCHandle m_self;

    internal IdCollector()
    {
        m_self = GCHandle.Alloc(this);
    }

    /// <summary>The native sink; pass <see cref="Context"/> with it.</summary>
    internal static delegate* unmanaged<nint, char*, long, int> Sink => &Receive;

    internal nint Context => GCHandle.ToIntPtr(m_self);

    public void Dispose()
    {
        if (m_self.IsAllocated)
        {
            m_self.Free();
        }
    }

    /// <summary>The ids received, as a new list in set order; empty when there was no set.</summary>
    internal List<string> Ids(int status)
    {
        Native.Check(status);
        if (m_fault is not null)
        {
            ExceptionDispatchInfo.Throw(m_fault);
        }
        return m_ids;
    }

    /// <summary>As <see cref="Ids"/>, but null when there was no set.</summary>
    internal List<string>? IdsOrNull(int status, int found)
    {
        List<string> ids = Ids(status);
        return found != 0 ? ids : null;
    }

    [UnmanagedCallersOnly]
    private static int Receive(nint context, char* units, long length)
    {
        var collector = (IdCollector)GCHandle.FromIntPtr(context).Target!;
        try
        {
            collector.m_ids.Add(Native.Out(units, length));
            return 0;
        }
        catch (Exception exception)
        {
            // Nothing may unwind into native code.
            collector.m_fault = exception;
            return 1;
        }
    }
}
