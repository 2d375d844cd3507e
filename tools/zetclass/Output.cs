using System;
using System.Collections.Generic;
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

    // The version of the JSON shape: raised only when a member changes meaning or goes away.
    public const int JsonVersion = 1;

    private readonly TextWriter m_writer;

    public Output(TextWriter writer, bool json, bool nullTerminated)
    {
        m_writer = writer;
        Json = json;
        NullTerminated = nullTerminated;
    }

    public bool Json { get; }

    // For answers in a form of their own (CSV).
    public TextWriter Writer => m_writer;

    // -z: every field ends with NUL, so ids may hold tabs and line breaks.
    public bool NullTerminated { get; }

    public void Line(params string[] fields)
    {
        if (NullTerminated)
        {
            foreach (string field in fields)
            {
                m_writer.Write(field);
                m_writer.Write('\0');
            }
        }
        else
        {
            m_writer.WriteLine(string.Join('\t', fields));
        }
    }

    // An answer in the form asked for: lines, or one JSON document.
    public void Answer(IEnumerable<string[]> lines, Action<Utf8JsonWriter> json)
    {
        if (Json)
        {
            Document(json);
            return;
        }
        foreach (string[] line in lines)
        {
            Line(line);
        }
    }

    public void Document(Action<Utf8JsonWriter> body)
    {
        using var buffer = new MemoryStream();
        using (var writer = new Utf8JsonWriter(buffer, s_jsonOptions))
        {
            writer.WriteStartObject();
            writer.WriteNumber("version", JsonVersion);
            body(writer);
            writer.WriteEndObject();
        }
        m_writer.WriteLine(Encoding.UTF8.GetString(buffer.ToArray()));
    }
}
