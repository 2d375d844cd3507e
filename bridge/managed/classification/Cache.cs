using System;
using System.Collections.Generic;
using zet.bridge.cache;

namespace zet.bridge.classification;

/// <summary>
/// A read-only view of one classification's cache: its descriptive fields (from the highest level
/// that has a file) and lookups in its merged view (for each source id, the highest level that
/// lists it decides).
/// </summary>
/// <remarks>
/// A <see cref="Cache"/> reads the native cache without any lock. A host serialises its use against
/// everything that changes the same classification — an edit through a <see cref="WriteAccess"/>,
/// <see cref="Admin.writeAccessGet"/> or <see cref="Admin.boCreateClassification"/> for that id —
/// on every thread; other classifications and the queries of <see cref="Classification"/> and
/// <see cref="Admin"/> may run at the same time. It stays usable as long as the administrator that
/// handed it out lives.
/// </remarks>
public class Cache
{
    /// <summary>The native cache read; owned by the administrator.</summary>
    protected CacheLevels m_cache;

    /// <summary>A view of <paramref name="cache"/>.</summary>
    /// <param name="cache">The native cache.</param>
    /// <exception cref="ArgumentNullException"><paramref name="cache"/> is null.</exception>
    public Cache(CacheLevels cache)
    {
        ArgumentNullException.ThrowIfNull(cache);
        m_cache = cache;
    }

    /// <summary>The layout type of the highest level, or an empty string when the cache holds none.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sLayoutType() =>
        FieldGet(&NativeMethods.zet_cache_layout_type);

    /// <summary>The classification filter of the highest level, or an empty string when the cache holds none.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sClassificationFilter() =>
        FieldGet(&NativeMethods.zet_cache_classification_filter);

    /// <summary>The classified ids of a source id, in byte order; null when the merged view does not list it.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe List<string>? pClassifiedIdsGet(string sSourceId) =>
        IdsGet(&NativeMethods.zet_cache_classified_ids, sSourceId);

    /// <summary>The first classified id of a source id, or an empty string; several are reported.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sClassifiedIdGet(string sSourceId) =>
        IdGet(&NativeMethods.zet_cache_classified_id, sSourceId);

    /// <summary>The source ids of a classified id, in byte order; null when the merged view does not list it.</summary>
    /// <param name="sClassifiedId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe List<string>? pSourceIdsGet(string sClassifiedId) =>
        IdsGet(&NativeMethods.zet_cache_source_ids, sClassifiedId);

    /// <summary>The first source id of a classified id, or an empty string; several are reported.</summary>
    /// <param name="sClassifiedId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sSourceIdGet(string sClassifiedId) =>
        IdGet(&NativeMethods.zet_cache_source_id, sClassifiedId);

    /// <summary>Every source id of the merged view, in byte order.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe List<string> allSourceIdsGet() =>
        AllGet(&NativeMethods.zet_cache_all_source_ids);

    /// <summary>Every classified id of the merged view, in byte order.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe List<string> allClassifiedIdsGet() =>
        AllGet(&NativeMethods.zet_cache_all_classified_ids);

    /// <summary>Whether the merged view maps the source id to a set that holds the classified id.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boMappingExists(string sSourceId, string sClassId)
    {
        Native.In(sClassId);
        Native.In(sSourceId);
        int status = NativeMethods.zet_cache_mapping_exists(m_cache.Handle, sSourceId, sSourceId.Length, sClassId,
                                                            sClassId.Length, out int result);
        return Native.BoolAnswer(status, result);
    }

    /// <summary>
    /// The level whose document decides the classified ids of a source id: the highest level that
    /// lists it, also with no classified id (which hides the lower levels' ids).
    /// </summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="level">The deciding level; <see cref="Level.iSys"/> when there is none.</param>
    /// <returns>false when no level lists the source id.</returns>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boWinningLevelGet(string sSourceId, out Level level)
    {
        Native.In(sSourceId);
        int status = NativeMethods.zet_cache_winning_level(m_cache.Handle, sSourceId, sSourceId.Length,
                                                           out int nativeLevel, out int result);
        bool found = Native.BoolAnswer(status, result);
        level = found ? ClassificationLevel.levelFromNative(nativeLevel) : Level.iSys;
        return found;
    }

    /// <summary>
    /// Whether the cache holds a document of the level. A level whose file is missing, or could not
    /// be read as a classification document, has none.
    /// </summary>
    /// <param name="level">The level; an illegal value is reported and taken as the project level.</param>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boHasLevel(Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        int status = NativeMethods.zet_cache_has_level(m_cache.Handle, nativeLevel, out int result);
        return Native.BoolAnswer(status, result);
    }

    // Both directions are asked alike; the native call differs only in which map it reads.
    private unsafe List<string>? IdsGet(
        delegate*<CacheHandle, string, int, delegate* unmanaged<nint, char*, long, int>, nint, out int, int> query, string id)
    {
        Native.In(id);
        using var ids = new IdCollector();
        int status = query(m_cache.Handle, id, id.Length, IdCollector.Sink, ids.Context, out int found);
        return ids.IdsOrNull(status, found);
    }

    private unsafe string IdGet(delegate*<CacheHandle, string, int, out char*, out long, int> query, string id)
    {
        Native.In(id);
        int status = query(m_cache.Handle, id, id.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    private unsafe string FieldGet(delegate*<CacheHandle, out char*, out long, int> query)
    {
        int status = query(m_cache.Handle, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    private unsafe List<string> AllGet(delegate*<CacheHandle, delegate* unmanaged<nint, char*, long, int>, nint, int> query)
    {
        using var ids = new IdCollector();
        return ids.Ids(query(m_cache.Handle, IdCollector.Sink, ids.Context));
    }
}
