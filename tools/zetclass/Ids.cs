using System.Text;

namespace zet.tool;

internal static class Ids
{
    // An id quoted for a message. Ids are arbitrary text; control characters would break the
    // one-line rule of the error messages, so they are shown escaped.
    public static string Quote(string id)
    {
        var quoted = new StringBuilder(id.Length + 2);
        quoted.Append('\'');
        foreach (char c in id)
        {
            if (c < 0x20 || c == 0x7F)
            {
                quoted.Append($"\\x{(int)c:X2}");
            }
            else
            {
                quoted.Append(c);
            }
        }
        quoted.Append('\'');
        return quoted.ToString();
    }
}
