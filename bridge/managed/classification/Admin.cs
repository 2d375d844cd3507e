using System;
using System.Collections.Generic;
using zet.bridge.cache;

namespace zet.bridge.classification;

/// <summary>
/// The whole administrator surface: existence, creation, descriptive fields, id lookups, the
/// cache of one classification and edit access. Every call goes to the administrator behind the
/// <see cref="AdminWrapper"/>, which serialises its operations, so an <see cref="Admin"/> may be
/// used from any thread.
/// </summary>
public class Admin
{
    /// <summary>The wrapper of the administrator that every operation goes to; not owned.</summary>
    protected AdminWrapper m_mapper;

    /// <summary>Works through <paramref name="mapper"/>, which stays usable as long as its administrator lives.</summary>
    /// <param name="mapper">The administrator's wrapper.</param>
    /// <exception cref="ArgumentNullException"><paramref name="mapper"/> is null.</exception>
    public Admin(AdminWrapper mapper)
    {
        ArgumentNullException.ThrowIfNull(mapper);
        m_mapper = mapper;
    }

    /// <summary>
    /// Writes a new classification, with these descriptive fields and no mappings, as its file at
    /// <paramref name="level"/> and registers it; an existing file there is replaced. Creating at
    /// the system level, or over an existing classification, is reported to the assertion sink and
    /// done all the same. An illegal level value is reported and taken as the project level.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="sSourceDefinitionId">The source definition id.</param>
    /// <param name="sClassDefinitionId">The classified definition id.</param>
    /// <param name="sSourceRoot">The source root.</param>
    /// <param name="sClassificationRoot">The classified root.</param>
    /// <param name="boMultipleSource">Whether a classified id may have several source ids.</param>
    /// <param name="boMultipleClassification">Whether a source id may have several classified ids.</param>
    /// <param name="level">The level to write at.</param>
    /// <returns>Whether the file was written.</returns>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boCreateClassification(string sClassificationMappingId, string sSourceDefinitionId,
                                       string sClassDefinitionId, string sSourceRoot, string sClassificationRoot,
                                       bool boMultipleSource, bool boMultipleClassification, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(sClassificationRoot);
        Native.In(sSourceRoot);
        Native.In(sClassDefinitionId);
        Native.In(sSourceDefinitionId);
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_create_classification(m_mapper.Handle, sClassificationMappingId,
            sClassificationMappingId.Length, sSourceDefinitionId, sSourceDefinitionId.Length, sClassDefinitionId,
            sClassDefinitionId.Length, sSourceRoot, sSourceRoot.Length, sClassificationRoot,
            sClassificationRoot.Length, boMultipleSource ? 1 : 0, boMultipleClassification ? 1 : 0, nativeLevel,
            out int result);
        return Native.BoolAnswer(status, result);
    }

    /// <summary>
    /// Whether the classification is registered: it exists at some level, or has been asked for
    /// through <see cref="classificationMappingGet"/>.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boHasClassification(string sClassificationMappingId)
    {
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_has_classification(m_mapper.Handle, sClassificationMappingId,
                                                                sClassificationMappingId.Length, out int result);
        return Native.BoolAnswer(status, result);
    }

    /// <summary>
    /// A read-only view of the classification's cache, loaded on first use; an id that exists at no
    /// level is registered with an empty cache. Every call returns a new <see cref="Cache"/> over the
    /// same native cache.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public Cache classificationMappingGet(string sClassificationMappingId)
    {
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_cache_get(m_mapper.Handle, sClassificationMappingId,
                                                       sClassificationMappingId.Length, out nint cache);
        Native.Check(status);
        return new Cache(new CacheLevels(cache));
    }

    /// <summary>The source definition id of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sSourceDefinitionGet(string sClassificationMappingId) =>
        TopFieldGet(&NativeMethods.zet_admin_source_definition, sClassificationMappingId);

    /// <summary>The classified definition id of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sClassifiedDefinitionGet(string sClassificationMappingId) =>
        TopFieldGet(&NativeMethods.zet_admin_classified_definition, sClassificationMappingId);

    /// <summary>The layout type of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sLayoutTypeGet(string sClassificationMappingId) =>
        TopFieldGet(&NativeMethods.zet_admin_layout_type, sClassificationMappingId);

    /// <summary>The source root of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sSourceRoot(string sClassificationMappingId) =>
        TopFieldGet(&NativeMethods.zet_admin_source_root, sClassificationMappingId);

    /// <summary>The classified root of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sClassifiedRoot(string sClassificationMappingId) =>
        TopFieldGet(&NativeMethods.zet_admin_classified_root, sClassificationMappingId);

    /// <summary>
    /// The classified ids of a source id, in byte order; an empty list when there are none. The ids
    /// are copied while the administrator still guards them, so edits on other threads cannot
    /// disturb the copy.
    /// </summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe List<string> classifiedIdsGet(string sClassificationMappingName, string sSourceId) =>
        IdsGet(&NativeMethods.zet_admin_classified_ids, sClassificationMappingName, sSourceId);

    /// <summary>
    /// The source ids of a classified id, in byte order; an empty list when there are none. Copied
    /// under the administrator's guard, as <see cref="classifiedIdsGet"/>.
    /// </summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe List<string> sourceIdsGet(string sClassificationMappingName, string sClassId) =>
        IdsGet(&NativeMethods.zet_admin_source_ids, sClassificationMappingName, sClassId);

    /// <summary>
    /// The first classified id of a source id in byte order, or an empty string; several are
    /// reported to the assertion sink.
    /// </summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sClassifiedIdGet(string sClassificationMappingName, string sSourceId) =>
        IdGet(&NativeMethods.zet_admin_classified_id, sClassificationMappingName, sSourceId);

    /// <summary>The first source id of a classified id in byte order, or an empty string.</summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sSourceIdGet(string sClassificationMappingName, string sClassId) =>
        IdGet(&NativeMethods.zet_admin_source_id, sClassificationMappingName, sClassId);

    /// <summary>Whether the classification maps the source id to the classified id.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boMappingExists(string sClassificationMappingId, string sSourceId, string sClassId)
    {
        Native.In(sClassId);
        Native.In(sSourceId);
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_mapping_exists(m_mapper.Handle, sClassificationMappingId,
            sClassificationMappingId.Length, sSourceId, sSourceId.Length, sClassId, sClassId.Length, out int result);
        return Native.BoolAnswer(status, result);
    }

    /// <summary>
    /// Edit access to the classification, read afresh from its files first; it locks no level yet.
    /// Dispose it when done: that writes the locked levels and unlocks them.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public WriteAccess writeAccessGet(string sClassificationMappingId)
    {
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_write_access_get(m_mapper.Handle, sClassificationMappingId,
            sClassificationMappingId.Length, out WriteAccessHandle handle);
        Native.Check(status);
        using var returned = new NativeWriteAccess(handle.Counted());
        return new WriteAccess(returned);
    }

    /// <summary>
    /// The level whose document decides the classified ids of a source id in the merged view: the
    /// highest level that lists the source id, also with no classified id (which hides the lower
    /// levels' ids). The classification is loaded on first use.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="level">The deciding level; <see cref="Level.iSys"/> when there is none.</param>
    /// <returns>false when no level lists the source id, or the classification does not exist.</returns>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boWinningLevelGet(string sClassificationMappingId, string sSourceId, out Level level)
    {
        Native.In(sSourceId);
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_winning_level(m_mapper.Handle, sClassificationMappingId,
            sClassificationMappingId.Length, sSourceId, sSourceId.Length, out int nativeLevel, out int result);
        bool found = Native.BoolAnswer(status, result);
        level = found ? ClassificationLevel.levelFromNative(nativeLevel) : Level.iSys;
        return found;
    }

    /// <summary>
    /// The path of the classification's file at a level, whether or not a file is there; an empty
    /// string when the id names no file (see <see cref="sClassificationIdFaultGet"/>). Reads and
    /// registers nothing.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="level">The level; an illegal value is reported and taken as the project level.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public unsafe string sLevelFilePathGet(string sClassificationMappingId, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_admin_level_file_path(m_mapper.Handle, sClassificationMappingId,
            sClassificationMappingId.Length, nativeLevel, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    /// <summary>
    /// Why an id cannot be a classification id, in words ("it contains '/'"), or an empty string
    /// when it can. Only an id that is a plain file name has a file at a level: not empty, not "."
    /// or "..", valid text, none of / \ : * ? " &lt; &gt; | and no control character, and no
    /// Windows device name before its first dot.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static unsafe string sClassificationIdFaultGet(string sClassificationMappingId)
    {
        Native.In(sClassificationMappingId);
        int status = NativeMethods.zet_classification_id_fault(sClassificationMappingId,
            sClassificationMappingId.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    // The five descriptive fields are answered alike: from the top mapping, empty when there is none.
    private unsafe string TopFieldGet(delegate*<AdminWrapperHandle, string, int, out char*, out long, int> query,
                                      string sClassificationMappingId)
    {
        Native.In(sClassificationMappingId);
        int status = query(m_mapper.Handle, sClassificationMappingId, sClassificationMappingId.Length,
                           out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    // Both directions are asked alike; the native call differs only in which map it reads.
    private unsafe List<string> IdsGet(
        delegate*<AdminWrapperHandle, string, int, string, int, delegate* unmanaged<nint, char*, long, int>, nint,
                  out int, int> query,
        string sClassificationMappingName, string id)
    {
        Native.In(id);
        Native.In(sClassificationMappingName);
        using var ids = new IdCollector();
        int status = query(m_mapper.Handle, sClassificationMappingName, sClassificationMappingName.Length, id,
                           id.Length, IdCollector.Sink, ids.Context, out _);
        return ids.Ids(status);
    }

    private unsafe string IdGet(delegate*<AdminWrapperHandle, string, int, string, int, out char*, out long, int> query,
                                string sClassificationMappingName, string id)
    {
        Native.In(id);
        Native.In(sClassificationMappingName);
        int status = query(m_mapper.Handle, sClassificationMappingName, sClassificationMappingName.Length, id,
                           id.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }
}
