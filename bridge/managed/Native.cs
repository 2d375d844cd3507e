using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using zet.bridge.cache;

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

    private const int Ok = 0;
    private const int Failed = 1;

    /// <summary>
    /// One status of the C ABI (ZET_STATUS_<see cref="Name"/>) and the exception a .NET caller meets
    /// for it, made from the native message and the native C++ type.
    /// </summary>
    internal sealed class StatusRow(int status, string name, Type? exceptionType, Func<string, string, Exception>? made)
    {
        internal int Status { get; } = status;

        internal string Name { get; } = name;

        /// <summary>null for the one status that is no failure.</summary>
        internal Type? ExceptionType { get; } = exceptionType;

        internal Func<string, string, Exception>? Made { get; } = made;
    }

    /// <summary>Every status of the C ABI, each with the one exception type it becomes.</summary>
    internal static readonly StatusRow[] Statuses =
    {
        new(Ok, "OK", null, null),
        new(Failed, "FAILED", typeof(SEHException), NativeFailure),
        new(2, "RELEASED", typeof(ObjectDisposedException),
            (message, _) => new ObjectDisposedException(nameof(classification.AdminWrapper), message)),
        // An argument the native side refused before doing anything: in practice a string that is
        // not UTF-16 (a surrogate without its other half, which a .NET string can hold), since the
        // boundary hands over every other argument well-formed.
        new(3, "REFUSED", typeof(ArgumentException), (message, _) => new ArgumentException(message)),
        new(4, "BUSY", typeof(InvalidOperationException), (message, _) => new InvalidOperationException(message)),
    };

    // A status this build does not know (a newer native library) is still a native failure.
    private static StatusRow RowOf(int status)
    {
        StatusRow? failed = null;
        foreach (StatusRow row in Statuses)
        {
            if (row.Status == status && row.Made is not null)
            {
                return row;
            }
            failed = row.Status == Failed ? row : failed;
        }
        return failed!;
    }

    private static Exception NativeFailure(string message, string nativeType)
    {
        var exception = new SEHException(message);
        exception.Data[NativeTypeKey] = nativeType.Length == 0 ? "unknown" : nativeType;
        return exception;
    }

    private static Exception Failure(int status)
    {
        NativeMethods.zet_failure_get(out char* type, out long typeLength, out char* message, out long messageLength);
        return RowOf(status).Made!(Clipped(message, messageLength), Clipped(type, typeLength));
    }

    // A failure is reported even when its description is absurdly long.
    private static string Clipped(char* units, long length) => Out(units, Math.Min(length, int.MaxValue));

    /// <summary>The answer of a native string query, once its status is checked.</summary>
    internal static string StringAnswer(int status, char* units, long length)
    {
        Check(status);
        return Out(units, length);
    }

    /// <summary>The answer of a native level query, once its status is checked.</summary>
    internal static bool LevelAnswer(int status, int result, int nativeLevel, out Level level)
    {
        bool found = BoolAnswer(status, result);
        level = found ? ClassificationLevel.levelFromNative(nativeLevel) : Level.iSys;
        return found;
    }

    /// <summary>The answer of a native yes/no query, once its status is checked.</summary>
    internal static bool BoolAnswer(int status, int result)
    {
        Check(status);
        return result != 0;
    }
}

/// <summary>
/// The answer of a native id-set query, written by the native side into a buffer of ours: each id
/// as its length in two code units (the low half first) and then its code units. The first try
/// goes to a buffer on the caller's stack; an answer larger than that says how much room it takes
/// and is asked for again into an array of that size (pinned, so that it holds still meanwhile).
/// </summary>
internal unsafe struct IdAnswer
{
    /// <summary>The room on the stack for the first try: a set of a few ordinary ids fits.</summary>
    internal const int StackUnits = 512;

    internal long Needed;
    internal int Count;
    internal int Found;
#if NET
    private char[]? m_array;
#else
    private PinnedUnits? m_array;
#endif

    internal IdAnswer(char* stack)
    {
        Units = stack;
        Capacity = StackUnits;
    }

    /// <summary>Runs when an answer did not fit, before it is asked for again; for tests.</summary>
    internal static Action? BeforeRetry { get; set; }

    internal char* Units { get; private set; }

    internal long Capacity { get; private set; }

    /// <summary>
    /// Checks the status of a try; true when the answer did not fit, and the buffer is now large
    /// enough for it (the set may have grown meanwhile: the next try says so again).
    /// </summary>
    internal bool Retry(int status)
    {
        Native.Check(status);
        if (Needed <= Capacity)
        {
            return false;
        }
        BeforeRetry?.Invoke();
        if (Needed > Array.MaxLength)
        {
            throw new ArgumentOutOfRangeException(Native.TooLongText);
        }
#if NET
        m_array = GC.AllocateUninitializedArray<char>((int)Needed, pinned: true);
        Units = (char*)Unsafe.AsPointer(ref MemoryMarshal.GetArrayDataReference(m_array));
#else
        m_array = new PinnedUnits((int)Needed);
        Units = m_array.Units;
#endif
        Capacity = m_array.Length;
        return true;
    }

    /// <summary>The ids as a new list in set order; empty when there was no set.</summary>
    internal readonly List<string> List()
    {
        var ids = new List<string>(Count);
        // A listing of a whole classification would only churn the table of kept ids.
        bool kept = Count <= IdStrings.KeptAnswer;
        char* next = Units;
        for (int i = 0; i < Count; ++i)
        {
            uint length = (uint)next[0] | ((uint)next[1] << 16);
            if (length > int.MaxValue)
            {
                throw new ArgumentOutOfRangeException(Native.TooLongText);
            }
            ids.Add(kept ? IdStrings.Of(next + 2, (int)length) : new string(next, 2, (int)length));
            next += 2 + length;
        }
        GC.KeepAlive(m_array);
        return ids;
    }

    /// <summary>As <see cref="List"/>, but null when there was no set.</summary>
    internal readonly List<string>? ListOrNull() => Found != 0 ? List() : null;
}

/// <summary>
/// The strings of the ids that answers carry, kept in a small table so that an id asked for again
/// costs a comparison instead of a new string: a host asks for the same ids over and over, and
/// each new string was most of what a query allocated. An id's hash picks a group of a few slots,
/// which holds the last ids that fell on it (a later id that finds the group full replaces the
/// oldest), and only short ids are kept, so the table stays a few hundred kilobytes whatever is
/// loaded. Threads share it without a lock: a slot holds a whole string or none, and a string read
/// from it is compared before it is used. Groups rather than single slots, because two ids of one
/// slot that a host asks for in turn would replace each other on every call: each time a new
/// string, and a write into a line of the table that every reading core then fetches again (and
/// a young string written into the old table marks a card that the next collection scans).
/// </summary>
internal static unsafe class IdStrings
{
    /// <summary>The most ids an answer may have for its strings to be kept.</summary>
    internal const int KeptAnswer = 64;

    internal const int Slots = 8192;
    private const int LongestKept = 64;
    // A group is four references: at most two cache lines, mostly one.
    internal const int Ways = 4;
#if NET
    private static readonly string?[] s_slots = new string?[Slots];
    // The hash of each slot's string.
    private static readonly int[] s_hashes = new int[Slots];
    // Each group's slot to fill next once the group is full.
    private static readonly byte[] s_turns = new byte[Slots / Ways];
#endif

    internal static string Of(char* units, int length)
    {
#if NET
        if (length == 0)
        {
            return string.Empty;
        }
        if (length > LongestKept)
        {
            return new string(units, 0, length);
        }
        var text = new ReadOnlySpan<char>(units, length);
        int hash = string.GetHashCode(text);
        int at = hash & (Slots - Ways);
        ref string? group = ref s_slots[at];
        ref int hashes = ref s_hashes[at];
        int free = -1;
        for (int way = 0; way < Ways; ++way)
        {
            string? kept = Volatile.Read(ref Unsafe.Add(ref group, way));
            if (kept is null)
            {
                free = free < 0 ? way : free;
            }
            // The hashes turn the group's other ids away without a read of their strings, each
            // elsewhere in memory; a hash read beside a string it does not belong to (another
            // thread replacing the slot) costs at most a new string, as the text decides.
            else if (Unsafe.Add(ref hashes, way) == hash && text.SequenceEqual(kept))
            {
                return kept;
            }
        }
        // An empty slot first; of a full group, the one filled longest ago, so that as many ids
        // as a group holds, asked for in turn, all end up kept however the group was filled.
        string made = new string(text);
        int chosen = free >= 0 ? free : s_turns[at / Ways]++ & (Ways - 1);
        Unsafe.Add(ref hashes, chosen) = hash;
        Volatile.Write(ref Unsafe.Add(ref group, chosen), made);
        return made;
#else
        return length == 0 ? string.Empty : new string(units, 0, length);
#endif
    }
}

/// <summary>
/// The id sets that the process's quick queries found, each kept with the count of writers' turns
/// that the native side keeps (zet_classification_generation) as it read before asking. Everything
/// an administrator answers changes only in a writer's turn, and a classification once found stays
/// registered, so while the count reads the same a kept set is still the answer, and costs a
/// lookup here instead of a call into native code: a host asks for the same ids over and over, on
/// every core of a worker pool at once, and the readers then share nothing that is written. Only
/// sets that were found are kept (one not found may name a classification that a later query finds
/// on disk), and only small ones of short ids, in a table of fixed size that stays small whatever
/// is loaded. As with <see cref="IdStrings"/>, threads share it without a lock: a slot holds a whole
/// answer or none, and an answer is compared with the question before it is used.
/// </summary>
internal sealed unsafe class KeptAnswers
{
    internal const int Slots = 4096;
    internal const int Ways = 4;
    // Of the question's id and of the units of all its answer's ids.
    internal const int LongestKey = 64;
    internal const int LargestAnswer = 256;

    internal static readonly KeptAnswers Classified = new();
    internal static readonly KeptAnswers Sources = new();

    private static long* s_generation;

    private sealed class Answer(string mappingName, string id, int hash, long generation, string[] ids)
    {
        internal readonly string MappingName = mappingName;
        internal readonly string Id = id;
        internal readonly int Hash = hash;
        internal readonly long Generation = generation;
        internal readonly string[] Ids = ids;
    }

    private readonly Answer?[] m_slots = new Answer?[Slots];
    // Each group's misses while it was full of current answers.
    private readonly byte[] m_misses = new byte[Slots / Ways];

    /// <summary>Runs after an answer was read from native code, before it is kept; for tests.</summary>
    internal static Action? BeforeKeep { get; set; }

    /// <summary>The count as it reads now.</summary>
    internal static long Generation
    {
        get
        {
            long* count = s_generation;
            if (count == null)
            {
                Native.Check(NativeMethods.zet_classification_generation(out count));
                s_generation = count;
            }
            return Volatile.Read(ref *count);
        }
    }

    /// <summary>The kept set of the question, if it was kept at this count.</summary>
    internal string[]? Find(string mappingName, string id, long generation)
    {
        if (id.Length > LongestKey)
        {
            return null;
        }
        int hash = HashOf(mappingName, id);
        int at = hash & (Slots - Ways);
        for (int way = 0; way < Ways; ++way)
        {
            Answer? kept = Volatile.Read(ref m_slots[at + way]);
            if (kept is not null && kept.Hash == hash && kept.Generation == generation && kept.Id == id &&
                kept.MappingName == mappingName)
            {
                return kept.Ids;
            }
        }
        return null;
    }

    /// <summary>Keeps a found set of the question, as of the count read before it was asked.</summary>
    internal void Keep(string mappingName, string id, long generation, List<string> ids)
    {
        if (id.Length > LongestKey || mappingName.Length > LargestAnswer || ids.Count > IdStrings.KeptAnswer)
        {
            return;
        }
        int units = 0;
        foreach (string kept in ids)
        {
            units += kept.Length;
        }
        if (units > LargestAnswer)
        {
            return;
        }
        BeforeKeep?.Invoke();
        int hash = HashOf(mappingName, id);
        int at = hash & (Slots - Ways);
        int chosen = -1;
        for (int way = 0; way < Ways && chosen < 0; ++way)
        {
            Answer? kept = Volatile.Read(ref m_slots[at + way]);
            chosen = kept is null || kept.Generation < generation ? way : -1;
        }
        if (chosen < 0)
        {
            // A full group of current answers gives one up on every eighth miss only, so that a
            // host asking for far more ids than the table holds does not rewrite it on every call.
            int misses = ++m_misses[at / Ways];
            if ((misses & 7) != 0)
            {
                return;
            }
            chosen = (misses >> 3) & (Ways - 1);
        }
        Volatile.Write(ref m_slots[at + chosen], new Answer(mappingName, id, hash, generation, ids.ToArray()));
    }

    // A cheap hash that is the same in every process: the table is bounded, so ids chosen to
    // collide cost their own answers a call into native code and nothing else.
    private static int HashOf(string mappingName, string id)
    {
        uint hash = 2166136261u ^ (uint)mappingName.Length;
        foreach (char unit in id)
        {
            hash = (hash ^ unit) * 16777619u;
        }
        return (int)(hash ^ (hash >> 15));
    }
}
