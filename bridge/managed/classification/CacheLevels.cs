namespace zet.bridge.classification;

/// <summary>
/// A native classification cache: the documents of one classification by level and their merged
/// view, owned by the administrator and opaque to .NET code. It is obtained only through
/// <see cref="Admin.classificationMappingGet"/> and stays valid as long as that administrator lives.
/// </summary>
public sealed class CacheLevels
{
    internal CacheLevels(CacheHandle handle)
    {
        Handle = handle;
    }

    internal CacheHandle Handle { get; }
}
