using System.Collections.Generic;
using System.Xml.Linq;

namespace zet.bridge.benchmarks;

/// <summary>What a .NET program would write without the library: the whole file into a dictionary.</summary>
internal static class XmlLinqLoader
{
    public static Dictionary<string, HashSet<string>> Load(string path)
    {
        XDocument document = XDocument.Load(path);
        var map = new Dictionary<string, HashSet<string>>();
        foreach (XElement source in document.Root!.Element("sourceToClassified")!.Elements("source"))
        {
            var classified = new HashSet<string>();
            foreach (XElement id in source.Elements("classified"))
            {
                classified.Add((string)id.Attribute("id")!);
            }
            map[(string)source.Attribute("id")!] = classified;
        }
        return map;
    }

    public static List<string> Lookup(Dictionary<string, HashSet<string>> map, string sourceId) =>
        map.TryGetValue(sourceId, out HashSet<string>? ids) ? new List<string>(ids) : new List<string>();
}
