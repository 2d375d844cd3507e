using System;
using System.Collections.Generic;
using System.CommandLine;
using System.CommandLine.Invocation;
using System.CommandLine.Parsing;
using System.IO;
using System.Linq;
using System.Reflection;
using zet.bridge.classification;

namespace zet.tool;

// The command tree and the one place where every failure becomes an exit code and one line on
// standard error.
internal static class Tool
{
    public const string Name = "zet-classification";

    public static int Run(string[] args, TextWriter stdout, TextWriter stderr)
    {
        try
        {
            return Execute(args, stdout, stderr);
        }
        finally
        {
            TemporaryFolders.RemoveAll();
        }
    }

    private static int Execute(string[] args, TextWriter stdout, TextWriter stderr)
    {
        if (ArgumentBytes.UndecodablePosition(args) is int position)
        {
            // .NET has already turned the bytes into U+FFFD; going on would act on another id.
            stderr.WriteLine($"{Name}: argument {position} is not valid UTF-8 text; ids and options must be UTF-8");
            return (int)ExitCode.BadInput;
        }
        var options = new GlobalOptions();
        RootCommand root = Build(options, stdout, stderr);
        // An id may begin with '@': there are no response files.
        ParseResult parse = root.Parse(args, new ParserConfiguration { ResponseFileTokenReplacer = null });
        if (parse.Action is ParseErrorAction)
        {
            List<string> mistakes = UsageErrors(parse);
            mistakes[^1] += $"; see '{CommandPath(parse.CommandResult.Command)} --help'";
            foreach (string mistake in mistakes)
            {
                stderr.WriteLine($"{Name}: {mistake}");
            }
            return (int)ExitCode.BadInput;
        }
        if (Completion.IsRequest(args))
        {
            return Completion.Answer(parse, stdout, stderr);
        }
        try
        {
            return parse.Invoke(new InvocationConfiguration
            {
                Output = stdout,
                Error = stderr,
                EnableDefaultExceptionHandler = false,
            });
        }
        catch (ToolError error)
        {
            stderr.WriteLine($"{Name}: {error.Message}");
            return (int)error.Code;
        }
        catch (Exception error)
        {
            // The library reports what went wrong in the file system as an exception; it ends
            // the run like a failed save, with the library's own words.
            stderr.WriteLine($"{Name}: the library failed: {error.Message.ReplaceLineEndings(" ")}");
            return (int)ExitCode.SaveFailed;
        }
    }

    // The parser's complaints in the command-line library's own words, one line per mistake, each
    // with the library's suggestion when it has one of the right kind. Words after an unknown
    // command are that command's arguments, and a word after an unknown option is its value: no
    // mistakes of their own.
    private static List<string> UsageErrors(ParseResult parse)
    {
        Command command = parse.CommandResult.Command;
        Dictionary<string, string> suggestions = Suggestions(parse);
        var messages = new List<string>();
        void Add(string message)
        {
            if (!messages.Contains(message))
            {
                messages.Add(message);
            }
        }
        IReadOnlyList<string> unmatched = parse.UnmatchedTokens;
        bool unknownCommand = command is RootCommand && unmatched.Count > 0 && !unmatched[0].StartsWith('-');
        // The unmatched words in the order of the line, each with whether the word before it on the
        // line was an unmatched option.
        var reported = new HashSet<string>(StringComparer.Ordinal);
        int next = 0;
        bool afterUnknownOption = false;
        foreach (Token word in parse.Tokens)
        {
            bool isUnmatched = next < unmatched.Count && word.Value == unmatched[next];
            if (isUnmatched && !(unknownCommand && next > 0) && !(afterUnknownOption && !word.Value.StartsWith('-')))
            {
                reported.Add(word.Value);
            }
            next += isUnmatched ? 1 : 0;
            afterUnknownOption = isUnmatched && word.Value.StartsWith('-');
        }
        var missing = command.Arguments.Where(argument => parse.GetResult(argument) is not { Tokens.Count: > 0 })
            .Where(argument => argument.Arity.MinimumNumberOfValues > 0)
            .Select(argument => $"<{argument.Name}>")
            .ToList();
        if (missing.Count > 0 && !unknownCommand)
        {
            Add($"missing {string.Join(" and ", missing)}");
        }
        foreach (ParseError error in parse.Errors)
        {
            string message = string.Join(' ', error.Message.Split((char[])['\n', '\r', '\t', ' '],
                StringSplitOptions.RemoveEmptyEntries)).TrimEnd('.');
            if (message.StartsWith("Required argument missing for command", StringComparison.Ordinal)
                || (message.StartsWith("Required command", StringComparison.Ordinal) && unmatched.Count > 0))
            {
                // Said above with the arguments' names, or the unknown command is the mistake.
                continue;
            }
            if (unmatched.FirstOrDefault(token => message.Contains($"'{token}'", StringComparison.Ordinal)) is string token)
            {
                if (!reported.Remove(token))
                {
                    continue;
                }
                if (suggestions.TryGetValue(token, out string? suggestion))
                {
                    message += $"; did you mean '{suggestion}'?";
                }
            }
            Add(message);
        }
        return messages.Count == 0 ? ["the command line is not complete"] : messages;
    }

    // The command-line library's typo corrections, by the word they are for: the first it offers
    // of the same kind (a command for a word, an option for an option).
    private static Dictionary<string, string> Suggestions(ParseResult parse)
    {
        var found = new Dictionary<string, string>(StringComparer.Ordinal);
        if (parse.Action is not ParseErrorAction action || parse.UnmatchedTokens.Count == 0)
        {
            return found;
        }
        action.ShowHelp = false;
        action.ShowTypoCorrections = true;
        var output = new StringWriter();
        parse.Invoke(new InvocationConfiguration { Output = output, Error = TextWriter.Null });
        // Each word with suggestions gets a line that quotes it, then one line per suggestion;
        // commands and options hold no space.
        string? word = null;
        var words = new Queue<string>(parse.UnmatchedTokens);
        foreach (string line in output.ToString().Split('\n', StringSplitOptions.RemoveEmptyEntries | StringSplitOptions.TrimEntries))
        {
            if (line.Contains(' '))
            {
                word = null;
                while (words.TryDequeue(out string? next))
                {
                    if (line.Contains($"'{next}'", StringComparison.Ordinal))
                    {
                        word = next;
                        break;
                    }
                }
            }
            else if (word is not null && line.StartsWith('-') == word.StartsWith('-') && !found.ContainsKey(word))
            {
                found[word] = line;
            }
        }
        return found;
    }

    private static string CommandPath(Command command)
    {
        string path = command.Name;
        for (Command? parent = command.Parents.OfType<Command>().FirstOrDefault(); parent is not null;
             parent = parent.Parents.OfType<Command>().FirstOrDefault())
        {
            path = parent is RootCommand ? $"{Name} {path}" : $"{parent.Name} {path}";
        }
        return command is RootCommand ? Name : path;
    }

    private static RootCommand Build(GlobalOptions options, TextWriter stdout, TextWriter stderr)
    {
        var root = new RootCommand(
            "Reads and edits classifications: documents that map source ids to classified ids, kept as one file " +
            "per level (system, user, project). For each source id the highest level that lists it decides.\n\n" +
            "Exit codes: 0 success, 1 nothing found, 2 usage or bad input (also a file that cannot be read, with the " +
            "system's reason), 3 the level is locked by another editor, 4 a save failed.\n\n" +
            "A save writes a new file and renames it over the level's file: a level file with other hard links " +
            "is detached from them (they keep the old content), and a symbolic link keeps pointing at its target, " +
            "which gets the new content.");
        options.AddTo(root);
        var context = new ContextFactory(options, stdout, stderr);
        Queries.AddTo(root, context);
        Edits.AddTo(root, context);
        Transfer.AddTo(root, context);
        MergeFile.AddTo(root, context);
        root.Subcommands.Add(HelpCommand(root, stdout, stderr));
        root.Subcommands.Add(Completion.Command(stdout));
        Completion.Use(options);
        VersionOption version = root.Options.OfType<VersionOption>().Single();
        version.Action = new VersionAction(stdout);
        return root;
    }

    // --version names the native library's version beside the tool's: a tool copied beside another
    // build's library runs, and only this tells.
    private sealed class VersionAction(TextWriter stdout) : SynchronousCommandLineAction
    {
        public override int Invoke(ParseResult parseResult)
        {
            string? informational = typeof(Tool).Assembly
                .GetCustomAttribute<AssemblyInformationalVersionAttribute>()?.InformationalVersion;
            // The commit after '+' is the same for both; the versions are what may differ.
            string tool = informational?.Split('+')[0] ?? "unknown";
            stdout.WriteLine($"{Name} {tool}");
            stdout.WriteLine($"native library {AdminWrapper.sLibraryVersionGet()}");
            return (int)ExitCode.Success;
        }
    }

    // `help <command>`: that command's --help, as git's `help` does.
    private static Command HelpCommand(RootCommand root, TextWriter stdout, TextWriter stderr)
    {
        var command = new Command("help", "Show the help of a command, or of the tool.");
        var name = new Argument<string[]>("command") { Description = "The command.", Arity = ArgumentArity.ZeroOrMore };
        command.Arguments.Add(name);
        command.SetAction(parse =>
        {
            string[] words = parse.GetValue(name) ?? [];
            if (words.Length > 0 && root.Subcommands.All(sub => sub.Name != words[0]))
            {
                ParseResult wrong = root.Parse(words, new ParserConfiguration { ResponseFileTokenReplacer = null });
                string? suggestion = Suggestions(wrong).GetValueOrDefault(words[0]);
                throw new ToolError(ExitCode.BadInput,
                    $"there is no command '{words[0]}'{(suggestion is null ? "" : $"; did you mean '{suggestion}'?")}");
            }
            return root.Parse([.. words.Take(1), "--help"]).Invoke(new InvocationConfiguration { Output = stdout, Error = stderr });
        });
        return command;
    }
}

// Options that every command takes: where the three level directories are.
internal sealed class GlobalOptions
{
    public readonly Option<string?> System = Directory("--system",
        "The system directory; its classification files are in DIR/Resources/Classification. " +
        "Default: $ZET_SYSTEM_DIR, else the folder of the native library.");

    public readonly Option<string?> User = Directory("--user",
        "The user directory; its classification files are in DIR/Classification. " +
        "Default: the first of $ZET_USER_DIRS, else $XDG_DATA_HOME/zet, else ~/.local/share/zet.");

    public readonly Option<string?> Project = Directory("--project",
        "The project directory; its classification files are in DIR/Classification. " +
        "Default: $ZET_PROJECT_DIR, else the nearest folder from the current one upwards that holds a Classification " +
        "folder (as git finds its repository; not above the home folder or the current file system's root), else the " +
        "current directory.");

    public void AddTo(RootCommand root)
    {
        root.Options.Add(System);
        root.Options.Add(User);
        root.Options.Add(Project);
    }

    // Without --project, the project folder found above the current one, if any.
    public LevelDirectories Directories(ParseResult parse) =>
        parse.GetValue(Project) is string project
            ? new(parse.GetValue(System), parse.GetValue(User), project)
            : new(parse.GetValue(System), parse.GetValue(User), ProjectFolder.Found) { ProjectFound = ProjectFolder.Found is not null };

    private static Option<string?> Directory(string name, string description) =>
        new(name) { Description = description, HelpName = "DIR", Recursive = true };
}

// What one command's action works with: the session (started on first use, so that --help and
// usage errors touch no file) and the output.
internal sealed class Context
{
    private readonly LevelDirectories m_directories;
    private readonly Scope m_scope;
    private readonly TextWriter m_stderr;
    private Session? m_session;

    public Context(LevelDirectories directories, Scope scope, Output output, TextWriter stderr)
    {
        m_directories = directories;
        m_scope = scope;
        Output = output;
        m_stderr = stderr;
    }

    public Output Output { get; }

    public Session Session => m_session ??= Session.Start(m_directories, m_scope, m_stderr);

    // For --show-origin: the project folder, when it was found above the current folder (else it
    // is the one named, or the current folder).
    public void ProjectOrigin()
    {
        if (m_directories.ProjectFound && !m_scope.IsFile && m_scope.Levels.Contains(zet.bridge.cache.Level.iProject))
        {
            m_stderr.WriteLine($"{Tool.Name}: the project folder is {m_directories.Project}, the nearest above the current " +
                               "folder that holds a Classification folder");
        }
    }

    // Nothing found is no error, but a person is told what was looked for; with --json the
    // (empty) answer has already gone to standard output.
    public int NothingFound(string message)
    {
        m_stderr.WriteLine($"{Tool.Name}: {message}");
        return (int)ExitCode.NothingFound;
    }
}

internal sealed class ContextFactory(GlobalOptions options, TextWriter stdout, TextWriter stderr)
{
    // Standard error, for what a command reports beside its exit code.
    public TextWriter Errors => stderr;

    public Context Make(ParseResult parse, bool json, bool nullTerminated, Scope scope)
    {
        if (json && nullTerminated)
        {
            // Either would be dropped unseen: a JSON document has its own escapes for any id.
            throw new ToolError(ExitCode.BadInput, "--json and --null (-z) do not go together: JSON holds any id as it is; choose one");
        }
        return new(options.Directories(parse), scope, new Output(stdout, json, nullTerminated), stderr);
    }

    // Edits print nothing.
    public Context Make(ParseResult parse, Scope scope) => Make(parse, json: false, nullTerminated: false, scope);
}
