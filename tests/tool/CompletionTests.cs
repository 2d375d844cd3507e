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
        { ["{levels}", "show", "D"], ["Door\\ Frames", "Doors"] },
        { ["{levels}", "exists", "W"], ["Windows"] },
        { ["{levels}", "show", "X"], [] },
        // An id with a space, however the word typed so far is quoted, comes back escaped for the shell.
        { ["{levels}", "show", "Door\\ F"], ["Door\\ Frames"] },
        { ["{levels}", "show", "\"Door F"], ["Door\\ Frames"] },
        { ["{levels}", "show", "'Door"], ["Door\\ Frames", "Doors"] },
        // A folder with a space among the words before.
        { ["{spaced}", "show", "S"], ["Spaced"] },
        // The help aliases in the style of Windows work, but are not offered.
        {
            ["classified", "Doors", "D-1", "-"],
            ["--file", "--help", "--json", "--level", "--null", "--project", "--show-origin", "--system", "--user", "-h", "-z"]
        },
        { ["classified", "Doors", "D-1", "/"], [] },
    };

    [Theory]
    [MemberData(nameof(Lines))]
    public void TheScriptCompletesCommandsOptionsLevelsAndIds(string[] words, string[] expected)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        File.Copy(levels.File("user", "Doors"), levels.File("user", "Windows"));
        File.Copy(levels.File("user", "Doors"), levels.File("user", "Door Frames"));
        string spaced = Path.Combine(levels.Root, "with space", "user");
        Directory.CreateDirectory(Path.Combine(spaced, "Classification"));
        File.Copy(levels.File("user", "Doors"), Path.Combine(spaced, "Classification", "Spaced.xml"));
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
            if (word == "{spaced}")
            {
                // The folder above holds no level's files, only the user folder.
                foreach (string option in new[] { "--system", "--project", "--user" })
                {
                    start.ArgumentList.Add(option);
                    start.ArgumentList.Add((option == "--user" ? spaced : Path.GetDirectoryName(spaced)!).Replace(" ", "\\ "));
                }
            }
            else if (word == "{levels}")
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
