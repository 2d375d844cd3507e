using zet.bridge.diagnostics;

namespace zet.bridge.cache;

/// <summary>The one conversion from the managed to the native level.</summary>
internal static class ClassificationLevel
{
    /// <summary>
    /// The native level of the same value. Any other value is reported to the assertion sink and
    /// taken as the project level, so that an edit still goes somewhere writable.
    /// </summary>
    internal static int levelConvert(Level level)
    {
        switch (level)
        {
            case Level.iSys:
            case Level.iUser:
            case Level.iProject:
                return (int)level;
            default:
                Check.Report("Illegal level given", "zet::bridge::cache::levelConvert");
                return (int)Level.iProject;
        }
    }

    /// <summary>
    /// The managed level of a native one, for the queries that answer with a level; the native side
    /// hands out only the three values.
    /// </summary>
    internal static Level levelFromNative(int level) => (Level)level;
}
