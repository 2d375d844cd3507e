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
/// Every member reads the native cache under the administrator's lock, which everything that
/// changes a classification takes as well: an edit through a <see cref="WriteAccess"/>,
/// <see cref="Admin.writeAccessGet"/>, <see cref="Admin.boCreateClassification"/>, a refresh
/// (<see cref="Admin.boRefresh"/>, a <see cref="ClassificationWatcher"/>). So a <see cref="Cache"/>
/// may be read on any thread beside them, and each answer is the classification as it was before
/// or after a change, never a mixture. It stays usable as long as the administrator that handed it
/// out lives; after <see cref="AdminWrapper.vAdminRelease"/> every member throws
/// <see cref="System.ObjectDisposedException"/>.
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
    public string sLayoutType() =>
        Boundary.CacheLayoutType(m_cache);

    /// <summary>The classification filter of the highest level, or an empty string when the cache holds none.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sClassificationFilter() =>
        Boundary.CacheClassificationFilter(m_cache);

    /// <summary>The classified ids of a source id, in byte order; null when the merged view does not list it.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string>? pClassifiedIdsGet(string sSourceId) =>
        Boundary.CacheClassifiedIds(m_cache, sSourceId);

    /// <summary>The first classified id of a source id, or an empty string; several are reported.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sClassifiedIdGet(string sSourceId) =>
        Boundary.CacheClassifiedId(m_cache, sSourceId);

    /// <summary>The source ids of a classified id, in byte order; null when the merged view does not list it.</summary>
    /// <param name="sClassifiedId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string>? pSourceIdsGet(string sClassifiedId) =>
        Boundary.CacheSourceIds(m_cache, sClassifiedId);

    /// <summary>The first source id of a classified id, or an empty string; several are reported.</summary>
    /// <param name="sClassifiedId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sSourceIdGet(string sClassifiedId) =>
        Boundary.CacheSourceId(m_cache, sClassifiedId);

    /// <summary>Every source id of the merged view, in byte order.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string> allSourceIdsGet() =>
        Boundary.CacheAllSourceIds(m_cache);

    /// <summary>Every classified id of the merged view, in byte order.</summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string> allClassifiedIdsGet() =>
        Boundary.CacheAllClassifiedIds(m_cache);

    /// <summary>Whether the merged view maps the source id to a set that holds the classified id.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boMappingExists(string sSourceId, string sClassId) =>
        Boundary.CacheMappingExists(m_cache, sSourceId, sClassId);

    /// <summary>
    /// The level whose document decides the classified ids of a source id: the highest level that
    /// lists it, also with no classified id (which hides the lower levels' ids).
    /// </summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="level">The deciding level; <see cref="Level.iSys"/> when there is none.</param>
    /// <returns>false when no level lists the source id.</returns>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boWinningLevelGet(string sSourceId, out Level level) =>
        Boundary.CacheWinningLevel(m_cache, sSourceId, out level);

    /// <summary>
    /// Whether the cache holds a document of the level. A level whose file is missing, or could not
    /// be read as a classification document, has none.
    /// </summary>
    /// <param name="level">The level; an illegal value is reported and taken as the project level.</param>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boHasLevel(Level level) =>
        Boundary.CacheHasLevel(m_cache, level);
}
