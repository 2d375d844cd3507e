using System.Collections.Generic;

namespace zet.bridge;

/// <summary>
/// Quick queries on the classifications of the process: each answers from the one process-wide
/// administrator, which loads a classification from its level files the first time it is asked
/// for. The class holds no state; instances may be made and dropped freely and used from any
/// thread.
/// </summary>
public partial class Classification
{
    /// <summary>Makes a query object; it touches nothing native.</summary>
    public Classification()
    {
    }

    /// <summary>Whether a classification of this id exists at any level.</summary>
    /// <param name="mappingName">The classification id.</param>
    /// <exception cref="System.ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool hasClassification(string mappingName) => Boundary.ClassificationHas(mappingName);

    /// <summary>
    /// The classified ids of a source id, in byte order of their UTF-8 text; an empty list when the
    /// classification or the source id is unknown. The ids are copied while the administrator
    /// still guards them, so edits on other threads cannot disturb the copy.
    /// </summary>
    /// <param name="mappingName">The classification id.</param>
    /// <param name="sourceId">The source id.</param>
    /// <returns>A new <see cref="List{T}"/>.</returns>
    /// <exception cref="System.ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public IList<string> getClassifiedIds(string mappingName, string sourceId) =>
        Boundary.ClassificationClassifiedIds(mappingName, sourceId);

    /// <summary>
    /// The source ids of a classified id, in byte order; an empty list when there are none. Copied
    /// under the administrator's guard, as <see cref="getClassifiedIds"/>.
    /// </summary>
    /// <param name="mappingName">The classification id.</param>
    /// <param name="classifiedId">The classified id.</param>
    /// <returns>A new <see cref="List{T}"/>.</returns>
    /// <exception cref="System.ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public IList<string> getSourceIds(string mappingName, string classifiedId) =>
        Boundary.ClassificationSourceIds(mappingName, classifiedId);

    /// <summary>
    /// The first classified id of a source id in byte order, or an empty string. A source id with
    /// several classified ids is reported to the assertion sink.
    /// </summary>
    /// <param name="mappingName">The classification id.</param>
    /// <param name="sourceId">The source id.</param>
    /// <exception cref="System.ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string getClassifiedId(string mappingName, string sourceId) =>
        Boundary.ClassificationClassifiedId(mappingName, sourceId);

    /// <summary>The first source id of a classified id in byte order, or an empty string.</summary>
    /// <param name="mappingName">The classification id.</param>
    /// <param name="classifiedId">The classified id.</param>
    /// <exception cref="System.ArgumentNullException">An argument is null.</exception>
    /// <exception cref="System.ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string getSourceId(string mappingName, string classifiedId) =>
        Boundary.ClassificationSourceId(mappingName, classifiedId);
}
