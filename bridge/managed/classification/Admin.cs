using System;
using System.Collections.Generic;
using zet.bridge.cache;

namespace zet.bridge.classification;

/// <summary>
/// The whole administrator surface: existence, creation, descriptive fields, id lookups, the
/// cache of one classification and edit access. Every call goes to the administrator behind the
/// <see cref="AdminWrapper"/>, which serialises its operations, so an <see cref="Admin"/> may be
/// used from any thread. Once that administrator is released (<see cref="AdminWrapper.vAdminRelease"/>)
/// every member throws <see cref="ObjectDisposedException"/>.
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
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boCreateClassification(string sClassificationMappingId, string sSourceDefinitionId,
                                              string sClassDefinitionId, string sSourceRoot, string sClassificationRoot,
                                              bool boMultipleSource, bool boMultipleClassification, Level level) =>
        Boundary.AdminCreateClassification(m_mapper, sClassificationMappingId, sSourceDefinitionId, sClassDefinitionId,
            sSourceRoot, sClassificationRoot, boMultipleSource, boMultipleClassification, level);

    /// <summary>
    /// Whether the classification is registered: it exists at some level, or has been asked for
    /// through <see cref="classificationMappingGet"/>.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boHasClassification(string sClassificationMappingId) =>
        Boundary.AdminHasClassification(m_mapper, sClassificationMappingId);

    /// <summary>
    /// A read-only view of the classification's cache, loaded on first use; an id that exists at no
    /// level is registered with an empty cache. Every call returns a new <see cref="Cache"/> over the
    /// same native cache.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public Cache classificationMappingGet(string sClassificationMappingId) =>
        new(Boundary.AdminCacheGet(m_mapper, sClassificationMappingId));

    /// <summary>The source definition id of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sSourceDefinitionGet(string sClassificationMappingId) =>
        Boundary.AdminSourceDefinition(m_mapper, sClassificationMappingId);

    /// <summary>The classified definition id of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sClassifiedDefinitionGet(string sClassificationMappingId) =>
        Boundary.AdminClassifiedDefinition(m_mapper, sClassificationMappingId);

    /// <summary>The layout type of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sLayoutTypeGet(string sClassificationMappingId) =>
        Boundary.AdminLayoutType(m_mapper, sClassificationMappingId);

    /// <summary>The source root of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sSourceRoot(string sClassificationMappingId) =>
        Boundary.AdminSourceRoot(m_mapper, sClassificationMappingId);

    /// <summary>The classified root of the classification's highest level, or an empty string.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sClassifiedRoot(string sClassificationMappingId) =>
        Boundary.AdminClassifiedRoot(m_mapper, sClassificationMappingId);

    /// <summary>
    /// The classified ids of a source id, in byte order; an empty list when there are none. The ids
    /// are copied while the administrator still guards them, so edits on other threads cannot
    /// disturb the copy.
    /// </summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string> classifiedIdsGet(string sClassificationMappingName, string sSourceId) =>
        Boundary.AdminClassifiedIds(m_mapper, sClassificationMappingName, sSourceId);

    /// <summary>
    /// The source ids of a classified id, in byte order; an empty list when there are none. Copied
    /// under the administrator's guard, as <see cref="classifiedIdsGet"/>.
    /// </summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string> sourceIdsGet(string sClassificationMappingName, string sClassId) =>
        Boundary.AdminSourceIds(m_mapper, sClassificationMappingName, sClassId);

    /// <summary>
    /// The first classified id of a source id in byte order, or an empty string; several are
    /// reported to the assertion sink.
    /// </summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sClassifiedIdGet(string sClassificationMappingName, string sSourceId) =>
        Boundary.AdminClassifiedId(m_mapper, sClassificationMappingName, sSourceId);

    /// <summary>The first source id of a classified id in byte order, or an empty string.</summary>
    /// <param name="sClassificationMappingName">The classification id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sSourceIdGet(string sClassificationMappingName, string sClassId) =>
        Boundary.AdminSourceId(m_mapper, sClassificationMappingName, sClassId);

    /// <summary>Whether the classification maps the source id to the classified id.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boMappingExists(string sClassificationMappingId, string sSourceId, string sClassId) =>
        Boundary.AdminMappingExists(m_mapper, sClassificationMappingId, sSourceId, sClassId);

    /// <summary>
    /// Edit access to the classification, read afresh from its files first; it locks no level yet.
    /// Dispose it when done: that writes the locked levels and unlocks them.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public WriteAccess writeAccessGet(string sClassificationMappingId)
    {
        // The returned value is moved from, then destroyed: it holds nothing by then.
        using var returned = new NativeWriteAccess(Boundary.AdminWriteAccessGet(m_mapper, sClassificationMappingId));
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
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boWinningLevelGet(string sClassificationMappingId, string sSourceId, out Level level) =>
        Boundary.AdminWinningLevel(m_mapper, sClassificationMappingId, sSourceId, out level);

    /// <summary>
    /// The path of the classification's file at a level, whether or not a file is there; an empty
    /// string when the id names no file (see <see cref="sClassificationIdFaultGet"/>). Reads and
    /// registers nothing.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="level">The level; an illegal value is reported and taken as the project level.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sLevelFilePathGet(string sClassificationMappingId, Level level) =>
        Boundary.AdminLevelFilePath(m_mapper, sClassificationMappingId, level);

    /// <summary>
    /// Why an id cannot be a classification id, in words ("it contains '/'"), or an empty string
    /// when it can. Only an id that is a plain file name has a file at a level: not empty, at most
    /// 251 bytes in UTF-8, not "." or "..", valid text, none of / \ : * ? " &lt; &gt; | and no control character, and no
    /// Windows device name before its first dot.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static string sClassificationIdFaultGet(string sClassificationMappingId) =>
        Boundary.ClassificationIdFault(sClassificationMappingId);

    /// <summary>
    /// Like <see cref="boCreateClassification"/>, but never replaces anything: false, with nothing
    /// written, when the level already has a file (or anything else) of that name, also when one
    /// appears while the new file is being written (another creator won; its file stays).
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <param name="sSourceDefinitionId">The source definition id.</param>
    /// <param name="sClassDefinitionId">The classified definition id.</param>
    /// <param name="sSourceRoot">The source root.</param>
    /// <param name="sClassificationRoot">The classified root.</param>
    /// <param name="boMultipleSource">Whether a classified id may have several source ids.</param>
    /// <param name="boMultipleClassification">Whether a source id may have several classified ids.</param>
    /// <param name="level">The level to write at.</param>
    /// <returns>Whether this call brought the file into being.</returns>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boCreateClassificationNew(string sClassificationMappingId, string sSourceDefinitionId,
                                                 string sClassDefinitionId, string sSourceRoot, string sClassificationRoot,
                                                 bool boMultipleSource, bool boMultipleClassification, Level level) =>
        Boundary.AdminCreateClassificationNew(m_mapper, sClassificationMappingId, sSourceDefinitionId,
            sClassDefinitionId, sSourceRoot, sClassificationRoot, boMultipleSource, boMultipleClassification, level);

    /// <summary>
    /// Reads again each level file of the classification that changed since it was read, and
    /// rebuilds its merged view once. Queries never do this on their own for a classification
    /// already loaded: a host that stays up calls it (or uses a <see cref="ClassificationWatcher"/>)
    /// to see what other editors saved. An id not yet loaded is loaded as a first query would.
    /// A <see cref="Cache"/> of the classification must not be read on another thread meanwhile.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <returns>Whether a level was read.</returns>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boRefresh(string sClassificationMappingId) =>
        Boundary.AdminRefresh(m_mapper, sClassificationMappingId);

    /// <summary><see cref="boRefresh"/> for every classification loaded so far.</summary>
    /// <returns>Whether a level of any of them was read.</returns>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boRefreshAll() =>
        Boundary.AdminRefreshAll(m_mapper);

    /// <summary>
    /// The id of every classification that has a file at some level, in byte order: each regular
    /// file (or link to one) in a level folder named by a plain file name and ".xml". Reads no
    /// document and loads nothing.
    /// </summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<string> allClassificationIdsGet() =>
        Boundary.AdminClassificationIds(m_mapper);

    // The classification whose level file a file of this name in a level folder is; empty for any
    // other name (a save's temporary file among them). The native side alone knows the names.
    internal string ClassificationIdOfFile(string fileName) => Boundary.AdminClassificationIdOfFile(m_mapper, fileName);

    /// <summary>
    /// The levels at which the classification has a regular file, lowest first; empty for an id
    /// that names no file. Reads and loads nothing.
    /// </summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public List<Level> allFileLevelsGet(string sClassificationMappingId) =>
        Boundary.AdminFileLevels(m_mapper, sClassificationMappingId);

    /// <summary>The multiple source flag of the classification's highest level; false when there is none.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boMultipleSourceGet(string sClassificationMappingId) =>
        Boundary.AdminMultipleSource(m_mapper, sClassificationMappingId);

    /// <summary>The multiple classification flag of the classification's highest level; false when there is none.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boMultipleClassificationGet(string sClassificationMappingId) =>
        Boundary.AdminMultipleClassification(m_mapper, sClassificationMappingId);
}
