using System;
using System.IO;
using System.Text;
using zet.bridge.classification;

namespace zet.bridge.benchmarks;

/// <summary>Temporary level folders with one classification file at the user level.</summary>
internal sealed class LevelFiles : IDisposable
{
    private readonly string m_root;

    public LevelFiles(string id, int sources, Func<int, string> classifiedOf)
    {
        m_root = Path.Combine(Path.GetTempPath(), "zet-bench-" + Environment.ProcessId + "-" + Guid.NewGuid().ToString("N"));
        string folder = Path.Combine(m_root, "user", "Classification");
        Directory.CreateDirectory(folder);
        Directory.CreateDirectory(Path.Combine(m_root, "system"));
        Directory.CreateDirectory(Path.Combine(m_root, "project"));
        FilePath = Path.Combine(folder, id + ".xml");

        // The classification file format, with plain ids that need no escaping.
        var text = new StringBuilder(sources * 96);
        text.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        text.Append($"<classification formatVersion=\"1\" id=\"{id}\" sourceDefinitionId=\"sd\" classifiedDefinitionId=\"cd\" ");
        text.Append("sourceRoot=\"sr\" classifiedRoot=\"cr\" layoutType=\"lt\" classificationFilter=\"cf\" ");
        text.Append("multipleSource=\"true\" multipleClassification=\"false\">\n  <sourceToClassified>\n");
        for (int i = 0; i < sources; ++i)
        {
            text.Append("    <source id=\"").Append(SourceId(i)).Append("\">\n      <classified id=\"")
                .Append(classifiedOf(i)).Append("\"/>\n    </source>\n");
        }
        text.Append("  </sourceToClassified>\n  <secondMap/>\n</classification>\n");
        File.WriteAllText(FilePath, text.ToString());

        AdminWrapper.vAdminRelease();
        AdminWrapper.vDirectoriesSet(Path.Combine(m_root, "system"), new[] { Path.Combine(m_root, "user") },
                                     Path.Combine(m_root, "project"));
    }

    public string FilePath { get; }

    public static string SourceId(int index) => "S" + index.ToString("D6");

    public void Dispose()
    {
        AdminWrapper.vAdminRelease();
        AdminWrapper.vDirectoriesReset();
        Directory.Delete(m_root, recursive: true);
    }
}
