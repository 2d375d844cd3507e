using System.Diagnostics;
using System.IO;
using Xunit;

namespace zet.tool.tests;

// The bash completion script as `completion bash` prints it, run by bash as it would be on a
// partial command line.
public sealed class CompletionTests
{
    // The words of the line; a last empty word completes a new one.
    public static TheoryData<string[], string[]> Lines => new()
    {
        { ["cla"], ["classified"] },
        { ["remove-s"], ["remove-source"] },
        { ["add", "Doors", "D-1", "C", "--level", "u"], ["user"] },
        { ["classified", "Doors", "D-1", "--lev"], ["--level"] },
        { ["{levels}", "show", "D"], ["Doors"] },
        { ["{levels}", "exists", "W"], ["Windows"] },
        { ["{levels}", "show", "X"], [] },
    };

    [Theory]
    [MemberData(nameof(Lines))]
    public void TheScriptCompletesCommandsOptionsLevelsAndIds(string[] words, string[] expected)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        File.Copy(levels.File("user", "Doors"), levels.File("user", "Windows"));
        var start = new ProcessStartInfo("bash") { RedirectStandardOutput = true, RedirectStandardError = true };
        start.ArgumentList.Add("-c");
        start.ArgumentList.Add("""
            source <("$1" completion bash) || exit 9
            shift
            COMP_WORDS=("$@")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="${COMP_WORDS[*]}"
            COMP_POINT=${#COMP_LINE}
            _zet_classification
            printf '%s\n' "${COMPREPLY[@]}"
            """);
        start.ArgumentList.Add("bash");
        start.ArgumentList.Add(ToolProcess.ToolPath);
        start.ArgumentList.Add(ToolProcess.ToolPath);
        foreach (string word in words)
        {
            if (word == "{levels}")
            {
                foreach (string option in levels.Options)
                {
                    start.ArgumentList.Add(option);
                }
            }
            else
            {
                start.ArgumentList.Add(word);
            }
        }
        using Process bash = Process.Start(start)!;
        string output = bash.StandardOutput.ReadToEnd();
        string errors = bash.StandardError.ReadToEnd();
        bash.WaitForExit();
        Assert.True(bash.ExitCode == 0, errors);
        Assert.Equal(expected, output.Split('\n', System.StringSplitOptions.RemoveEmptyEntries));
    }
}
