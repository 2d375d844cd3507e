using System;
using System.Collections.Generic;
using System.CommandLine;
using System.CommandLine.Completions;
using System.CommandLine.Invocation;
using System.IO;
using System.Linq;

namespace zet.tool;

// Completion for bash: the shell asks the tool itself (its [suggest] directive) for the commands,
// options, level names and the classification ids that the level folders of the line hold. The
// script hands over the words before the one completed, dequoted as the shell takes them and
// double-quoted where they hold a space (as the tool splits a line), and takes every candidate
// that begins with the word typed so far, escaped for the shell: ids may hold spaces.
internal static class Completion
{
    // Set when the command tree is built: the level directory options of the line.
    private static GlobalOptions? s_options;

    public const string Script = """
        # Bash completion of zet-classification. Install it with
        #   zet-classification completion bash > ~/.local/share/bash-completion/completions/zet-classification
        # (or source this output in ~/.bashrc).
        _zet_classification_dequote() {
            REPLY=$1
            # What would run or expand something is taken as typed.
            [[ $1 == *[\$\`\(\)\;\&\|\<\>\!]* ]] && return
            local close
            for close in "" '"' "'"; do
                eval "REPLY=$1$close" 2>/dev/null && return
            done
            REPLY=$1
        }
        _zet_classification() {
            local line="" cur candidate i
            COMPREPLY=()
            for ((i = 0; i < COMP_CWORD; ++i)); do
                _zet_classification_dequote "${COMP_WORDS[i]}"
                [[ $REPLY == *[[:space:]]* ]] && REPLY="\"$REPLY\""
                line+="$REPLY "
            done
            _zet_classification_dequote "${COMP_WORDS[COMP_CWORD]}"
            cur=$REPLY
            while IFS= read -r candidate; do
                [[ $candidate == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$candidate")")
            done < <("${COMP_WORDS[0]}" "[suggest:${#line}]" "$line" 2>/dev/null)
        }
        complete -o default -F _zet_classification zet-classification

        """;

    public static void Use(GlobalOptions options) => s_options = options;

    // The help option's aliases in the style of Windows: they work when typed, but a shell's list
    // of candidates has --help and -h.
    private static readonly string[] s_hidden = ["-?", "/?", "/h"];

    // A shell's question: [suggest:POSITION] LINE.
    public static bool IsRequest(string[] args) => args.Length > 0 && args[0].StartsWith("[suggest", StringComparison.Ordinal);

    // The command-line library's candidates, one a line, less the hidden ones.
    public static int Answer(ParseResult parse, TextWriter stdout, TextWriter stderr)
    {
        var candidates = new StringWriter();
        int code = parse.Invoke(new InvocationConfiguration { Output = candidates, Error = stderr });
        foreach (string candidate in candidates.ToString().Split('\n', StringSplitOptions.RemoveEmptyEntries))
        {
            string line = candidate.TrimEnd('\r');
            if (!s_hidden.Contains(line))
            {
                stdout.Write(line + "\n");
            }
        }
        return code;
    }

    // The ids of the classifications with a file at a level, for the classification argument.
    public static IEnumerable<string> ClassificationIds(CompletionContext context)
    {
        if (s_options is null)
        {
            return [];
        }
        try
        {
            Session session = Session.Start(s_options.Directories(context.ParseResult), Scope.All, TextWriter.Null);
            return session.Admin.allClassificationIdsGet()
                .Where(id => id.StartsWith(context.WordToComplete, StringComparison.Ordinal))
                .ToList();
        }
        catch (Exception)
        {
            // Completion never fails a shell: a folder that is missing offers nothing.
            return [];
        }
    }

    public static Command Command(TextWriter stdout)
    {
        var command = new Command("completion",
            "Print the completion script of a shell (bash). Install it with 'zet-classification completion bash > " +
            "~/.local/share/bash-completion/completions/zet-classification'.");
        var shell = new Argument<string>("shell") { Description = "The shell: bash." };
        shell.AcceptOnlyFromAmong("bash");
        command.Arguments.Add(shell);
        command.SetAction(_ =>
        {
            stdout.Write(Script);
            return 0;
        });
        return command;
    }
}
