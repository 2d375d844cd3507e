using System;
using System.Collections.Generic;
using System.CommandLine;
using System.CommandLine.Completions;
using System.IO;
using System.Linq;

namespace zet.tool;

// Completion for bash: the shell asks the tool itself (its [suggest] directive) for the commands,
// options, level names and the classification ids that the level folders of the line hold.
internal static class Completion
{
    // Set when the command tree is built: the level directory options of the line.
    private static GlobalOptions? s_options;

    public const string Script = """
        # Bash completion of zet-classification. Install it with
        #   zet-classification completion bash > ~/.local/share/bash-completion/completions/zet-classification
        # (or source this output in ~/.bashrc).
        _zet_classification() {
            local line=${COMP_LINE:0:COMP_POINT} cur=${COMP_WORDS[COMP_CWORD]} candidate
            COMPREPLY=()
            while IFS= read -r candidate; do
                [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
            done < <("${COMP_WORDS[0]}" "[suggest:${#line}]" "$line" 2>/dev/null)
        }
        complete -o default -F _zet_classification zet-classification

        """;

    public static void Use(GlobalOptions options) => s_options = options;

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
