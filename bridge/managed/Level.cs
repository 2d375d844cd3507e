namespace zet.bridge.cache;

/// <summary>
/// The level of a classification file, in rising precedence: a higher level overrides a lower one
/// source id by source id, and the descriptive fields come from the highest level that has a file.
/// </summary>
public enum Level : int
{
    /// <summary>The system level; changes here are reported to the assertion sink.</summary>
    iSys = 0,

    /// <summary>The user level.</summary>
    iUser = 1,

    /// <summary>The project level.</summary>
    iProject = 2,
}
