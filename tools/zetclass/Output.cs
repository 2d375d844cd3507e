using System;
using System.IO;
using System.Text;
using System.Text.Encodings.Web;
using System.Text.Json;

namespace zet.tool;

// Standard output in one of the two forms: tab-separated lines, or one JSON document.
internal sealed class Output
{
    private static readonly JsonWriterOptions s_jsonOptions = new()
    {
        Indented = true,
        // Ids are shown as they are; the output is never embedded in HTML.
        Encoder = JavaScriptEncoder.UnsafeRelaxedJsonEscaping,
    };

    private readonly TextWriter m_writer;

    public Output(TextWriter writer, bool json)
    {
        m_writer = writer;
        Json = json;
    }

    public bool Json { get; }

    public void Line(params string[] fields) => m_writer.WriteLine(string.Join('\t', fields));

    public void Document(Action<Utf8JsonWriter> body)
    {
        using var buffer = new MemoryStream();
        using (var writer = new Utf8JsonWriter(buffer, s_jsonOptions))
        {
            writer.WriteStartObject();
            body(writer);
            writer.WriteEndObject();
        }
        m_writer.WriteLine(Encoding.UTF8.GetString(buffer.ToArray()));
    }
}
