using System;
using System.IO;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace zet.tool;

// .NET decodes the command line as UTF-8 and turns every invalid sequence into U+FFFD, so two
// different byte strings can reach the tool as one id. The bytes as the process got them tell the
// two apart.
internal static class ArgumentBytes
{
    private static readonly UTF8Encoding s_strict = new(encoderShouldEmitUTF8Identifier: false, throwOnInvalidBytes: true);

    // The 1-based position of the first argument whose bytes are not valid UTF-8; null when every
    // one is, or when the bytes cannot be seen (another platform: there the arguments are UTF-16).
    public static int? UndecodablePosition(string[] args)
    {
        if (!args.Any(arg => arg.Contains('\uFFFD')) || !File.Exists("/proc/self/cmdline"))
        {
            return null;
        }
        byte[] all = File.ReadAllBytes("/proc/self/cmdline");
        var raw = Split(all);
        // The program (and, under `dotnet`, the host and the assembly) come first.
        int offset = raw.Length - args.Length;
        if (offset < 0)
        {
            return null;
        }
        for (int index = 0; index < args.Length; ++index)
        {
            if (!args[index].Contains('\uFFFD'))
            {
                continue;
            }
            try
            {
                s_strict.GetString(raw[offset + index]);
            }
            catch (DecoderFallbackException)
            {
                return index + 1;
            }
        }
        return null;
    }

    // The NUL-terminated arguments.
    private static byte[][] Split(byte[] all)
    {
        var parts = new List<byte[]>();
        int start = 0;
        for (int index = 0; index < all.Length; ++index)
        {
            if (all[index] == 0)
            {
                parts.Add(all[start..index]);
                start = index + 1;
            }
        }
        if (start < all.Length)
        {
            parts.Add(all[start..]);
        }
        return [.. parts];
    }
}
