using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.Linq;
using System.Threading;
using System.Xml.Linq;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>
/// The helper modes of editors that work on the project level of one classification beside
/// another process, and the test side's handle on such a helper. A helper says <see cref="Ready"/>
/// (or <see cref="Program.Locked"/>) on a line and starts its work when the test sends
/// <see cref="Go"/>, so that two processes, however slowly each one starts, work at the same time.
/// </summary>
internal static class EditorProcesses
{
    public const string EditSessions = "edit-sessions";
    public const string HoldAndSave = "hold-and-save";
    public const string Ready = "ready";
    public const string Go = "go";
    public const string Release = "release";
    public const string Stop = "stop";
    // Written after boSave returned true, with the source id of the pair that session added.
    public const string Saved = "saved";
    // The last line of a helper that ended its work, with its counts.
    public const string Done = "done";

    public static bool IsMode(string mode) => mode is EditSessions or HoldAndSave;

    /// <summary>
    /// MODE SYSTEM USER PROJECT ID TAG COUNT:
    /// edit-sessions runs COUNT edit sessions (with 0, until told <see cref="Stop"/>) of an
    /// <see cref="Editor"/> tagged TAG, and says "saved TAG-n" once the save of session n returned true;
    /// hold-and-save locks that level, says "locked", saves it COUNT times with a changed pair each
    /// time, says "done", and releases it when told <see cref="Release"/>.
    /// </summary>
    public static int Run(string[] args)
    {
        if (args.Length != 7 || !int.TryParse(args[6], NumberStyles.None, CultureInfo.InvariantCulture, out int count))
        {
            Console.Error.WriteLine($"usage: {EditSessions}|{HoldAndSave} SYSTEM USER PROJECT ID TAG COUNT");
            return 2;
        }
        AdminWrapper.vDirectoriesSet(args[1], new[] { args[2] }, args[3]);
        var admin = new Admin(new AdminWrapper());
        return args[0] == EditSessions ? RunSessions(admin, args[4], args[5], count) : HoldAndSaveLoop(admin, args[4], count);
    }

    private static void Say(string line)
    {
        Console.Out.WriteLine(line);
        Console.Out.Flush();
    }

    private static bool AwaitLine(string expected)
    {
        string? line = Console.In.ReadLine();
        if (line == expected)
        {
            return true;
        }
        Console.Error.WriteLine($"expected \"{expected}\" on standard input, got \"{line}\"");
        return false;
    }

    private static int RunSessions(Admin admin, string id, string tag, int sessions)
    {
        Say(Ready);
        if (!AwaitLine(Go))
        {
            return 2;
        }
        // With no count, until the test says so.
        bool stop = false;
        if (sessions == 0)
        {
            new Thread(() =>
            {
                AwaitLine(Stop);
                Volatile.Write(ref stop, true);
            }) { IsBackground = true }.Start();
        }
        var editor = new Editor(admin, id, tag);
        for (int session = 0; sessions == 0 ? !Volatile.Read(ref stop) : session < sessions; ++session)
        {
            if (editor.Session(session) is string source)
            {
                Say($"{Saved} {source}");
            }
        }
        Say($"{Done} {editor.Counts}");
        return 0;
    }

    private static int HoldAndSaveLoop(Admin admin, string id, int saves)
    {
        using WriteAccess access = admin.writeAccessGet(id);
        if (!access.boLock(Level.iProject))
        {
            Console.Error.WriteLine("the level was not locked");
            return 1;
        }
        Say(Program.Locked);
        if (!AwaitLine(Go))
        {
            return 2;
        }
        int failed = 0;
        for (int save = 0; save < saves; ++save)
        {
            access.boSetMapping("tick", "t" + save.ToString(CultureInfo.InvariantCulture), Level.iProject);
            if (!access.boSave())
            {
                ++failed;
            }
        }
        Say($"{Done} saved {saves - failed} failed {failed}");
        return AwaitLine(Release) ? 0 : 2;
    }

    /// <summary>
    /// Edit sessions on the project level of a classification, each adding the pair (TAG-n, TAG)
    /// and saving it; a refused lock is asked for again after a short pause, on the same edit
    /// access, which reads the level afresh once it has it.
    /// </summary>
    public sealed class Editor(Admin admin, string id, string tag)
    {
        // How long a session waits for the lock that another editor holds, at most.
        private static readonly TimeSpan s_lockPatience = TimeSpan.FromSeconds(30);
        private readonly Random m_random = new(tag.GetHashCode());
        private int m_refused;
        private int m_failedForError;
        private int m_unsaved;

        public string Counts => $"refused {m_refused} failedForError {m_failedForError} unsaved {m_unsaved}";

        /// <summary>Session n: the source id it added, once its save returned true; else null.</summary>
        /// <exception cref="TimeoutException">The lock was refused for longer than the patience.</exception>
        /// <exception cref="InvalidOperationException">The locked level took no pair.</exception>
        public string? Session(int session)
        {
            string source = SourceId(tag, session);
            using WriteAccess access = admin.writeAccessGet(id);
            var waiting = Stopwatch.StartNew();
            while (!access.boLock(Level.iProject))
            {
                ++m_refused;
                if (access.boLockFailedForError())
                {
                    ++m_failedForError;
                }
                if (waiting.Elapsed > s_lockPatience)
                {
                    throw new TimeoutException($"session {session} of {tag}: no lock within {s_lockPatience}");
                }
                Thread.Sleep(m_random.Next(1, 4));
            }
            if (!access.boAddMapping(source, tag, Level.iProject))
            {
                throw new InvalidOperationException($"session {session} of {tag}: the locked level took no pair");
            }
            if (access.boSave())
            {
                return source;
            }
            ++m_unsaved;
            return null;
        }
    }

    public static string SourceId(string tag, int session) => $"{tag}-{session:000}";

    /// <summary>The classification these editors share, and the pairs it has at first.</summary>
    public const string SharedId = "shared";
    public const int SeedPairs = 4000;

    public static (string Source, string Classified) SeedPair(int i) => ($"seed-{i:0000}", $"class-{i % 97}");

    /// <summary>
    /// Writes the shared classification's project level with its first pairs: some thousands, so
    /// that a save takes long enough for another process to try its luck inside it.
    /// </summary>
    public static void CreateSharedLevel(LevelFolders folders) =>
        folders.WriteFile(Level.iProject, SharedId, "Schedule",
                          Enumerable.Range(0, SeedPairs).Select(SeedPair).Select(p => (p.Source, new[] { p.Classified })).ToArray());

    /// <summary>The pairs of the shared level's file, read as XML rather than through the library.</summary>
    public static HashSet<(string Source, string Classified)> PairsInSharedFile(LevelFolders folders)
    {
        XElement map = XDocument.Load(folders.FileAt(Level.iProject, SharedId)).Root!.Element("sourceToClassified")!;
        return map.Elements("source")
                  .SelectMany(s => s.Elements("classified").Select(c => ((string)s.Attribute("id")!, (string)c.Attribute("id")!)))
                  .ToHashSet();
    }

    /// <summary>A helper process started in one of these modes, its output gathered as it comes.</summary>
    public sealed class Helper : IDisposable
    {
        private static readonly TimeSpan s_patience = TimeSpan.FromSeconds(120);
        private readonly Process m_process;
        // Read on threads of their own: a blocked thread-pool thread would wait for the pool to grow.
        private readonly Thread m_outputReader;
        private readonly Thread m_errorReader;
        private readonly BlockingCollection<string> m_output = new();
        private readonly List<string> m_lines = [];
        private string m_errors = "";

        public Helper(string mode, LevelFolders folders, string id, string tag, int count)
        {
            ProcessStartInfo start = Program.Helper(mode, folders, id, tag, count.ToString(CultureInfo.InvariantCulture));
            start.RedirectStandardInput = true;
            m_process = Process.Start(start)!;
            m_outputReader = new Thread(() =>
            {
                while (m_process.StandardOutput.ReadLine() is string line)
                {
                    m_output.Add(line);
                }
                m_output.CompleteAdding();
            });
            m_errorReader = new Thread(() => m_errors = m_process.StandardError.ReadToEnd());
            m_outputReader.Start();
            m_errorReader.Start();
        }

        /// <summary>Reads lines until one is <paramref name="expected"/> or starts with it and a space.</summary>
        public string Expect(string expected)
        {
            var clock = Stopwatch.StartNew();
            while (clock.Elapsed < s_patience)
            {
                if (!m_output.TryTake(out string? line, s_patience - clock.Elapsed))
                {
                    break;
                }
                m_lines.Add(line);
                if (line == expected || line.StartsWith(expected + " ", StringComparison.Ordinal))
                {
                    return line;
                }
            }
            Assert.Fail(m_output.IsCompleted ? $"the helper ended without \"{expected}\": {Errors()}"
                                             : $"no \"{expected}\" from the helper within {s_patience}");
            return "";
        }

        public void Send(string line)
        {
            m_process.StandardInput.WriteLine(line);
            m_process.StandardInput.Flush();
        }

        /// <summary>Waits for the helper's end, which must be a success.</summary>
        public void Finish()
        {
            Assert.True(m_process.WaitForExit(60_000), "the helper process did not end");
            Assert.True(m_process.ExitCode == 0, $"the helper ended with {m_process.ExitCode}: {Errors()}");
        }

        private string Errors() => m_errorReader.Join(TimeSpan.FromSeconds(5)) ? m_errors : "";

        /// <summary>The source ids of the sessions whose save was acknowledged, among the lines read.</summary>
        public IEnumerable<string> SavedSources() =>
            m_lines.Where(l => l.StartsWith(Saved + " ", StringComparison.Ordinal)).Select(l => l[(Saved.Length + 1)..]);

        public void Dispose()
        {
            if (!m_process.HasExited)
            {
                m_process.Kill();
                m_process.WaitForExit();
            }
            m_outputReader.Join();
            m_errorReader.Join();
            m_process.Dispose();
            m_output.Dispose();
        }
    }
}
