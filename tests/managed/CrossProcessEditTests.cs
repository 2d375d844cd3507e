using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>
/// Editors in two processes on one level, as two hosts on one project meet: the lock lets one in
/// at a time through every save, so no acknowledged save is lost.
/// </summary>
public sealed class CrossProcessEditTests
{
    private const string Id = EditorProcesses.SharedId;

    [Fact]
    public void TwoProcessesInHundredsOfEditSessionsOnOneLevelLoseNoAcknowledgedPair()
    {
        const int sessions = 100;
        using var folders = new LevelFolders();
        EditorProcesses.CreateSharedLevel(folders);
        string[] tags = ["a", "b"];
        var editors = tags.Select(tag => new EditorProcesses.Helper(EditorProcesses.EditSessions, folders, Id, tag, sessions))
                          .ToArray();
        try
        {
            Array.ForEach(editors, e => e.Expect(EditorProcesses.Ready));
            Array.ForEach(editors, e => e.Send(EditorProcesses.Go));
            string[] counts = editors.Select(e => e.Expect(EditorProcesses.Done)).ToArray();
            Array.ForEach(editors, e => e.Finish());

            HashSet<(string, string)> inFile = EditorProcesses.PairsInSharedFile(folders);
            var acknowledged = tags.Zip(editors).SelectMany(t => t.Second.SavedSources().Select(s => (s, t.First))).ToList();
            var lost = acknowledged.Where(pair => !inFile.Contains(pair)).ToList();
            string figures = $"{acknowledged.Count} of {tags.Length * sessions} sessions acknowledged, {lost.Count} of them lost " +
                             $"({string.Join(", ", lost.Take(8).Select(p => p.Item1))}); {string.Join("; ", counts)}";
            Assert.True(lost.Count == 0, figures);
            Assert.True(acknowledged.Count > 0, figures);
            int seedsLost = Enumerable.Range(0, EditorProcesses.SeedPairs).Count(i => !inFile.Contains(EditorProcesses.SeedPair(i)));
            Assert.True(seedsLost == 0, $"{seedsLost} of the level's first pairs lost; {figures}");
        }
        finally
        {
            Array.ForEach(editors, e => e.Dispose());
        }
    }

    [Fact]
    public void ALevelThatAnotherProcessHoldsAndSavesInALoopIsNeverLockedHere()
    {
        const int saves = 150;
        using var folders = new LevelFolders();
        EditorProcesses.CreateSharedLevel(folders);
        using var holder = new EditorProcesses.Helper(EditorProcesses.HoldAndSave, folders, Id, "holder", saves);
        holder.Expect(Program.Locked);

        int tries = 0;
        int gotIn = 0;
        int failedForError = 0;
        bool stop = false;
        Exception? failure = null;
        var prober = new Thread(() =>
        {
            try
            {
                // One edit access asks again and again; one that got in is replaced, so that the
                // next try is a real one again.
                WriteAccess access = folders.Admin.writeAccessGet(Id);
                while (!Volatile.Read(ref stop))
                {
                    ++tries;
                    if (access.boLock(Level.iProject))
                    {
                        ++gotIn;
                        access.Dispose();
                        access = folders.Admin.writeAccessGet(Id);
                    }
                    else if (access.boLockFailedForError())
                    {
                        ++failedForError;
                    }
                }
                access.Dispose();
            }
            catch (Exception exception)
            {
                failure = exception;
            }
        });
        prober.Start();
        var clock = Stopwatch.StartNew();
        holder.Send(EditorProcesses.Go);
        string counts = holder.Expect(EditorProcesses.Done);
        TimeSpan saving = clock.Elapsed;
        Volatile.Write(ref stop, true);
        prober.Join();
        holder.Send(EditorProcesses.Release);
        holder.Finish();

        Assert.Null(failure);
        string figures = $"{gotIn} of {tries} tries got the lock ({failedForError} failed for an error) " +
                         $"during {saving.TotalSeconds:0.0} s of the other process's saves: {counts}";
        Assert.True(gotIn == 0, figures);
        Assert.True(tries > saves, figures);
        Assert.Equal($"{EditorProcesses.Done} saved {saves} failed 0", counts);
        Assert.Contains(("tick", $"t{saves - 1}"), EditorProcesses.PairsInSharedFile(folders));
        using WriteAccess after = folders.Admin.writeAccessGet(Id);
        Assert.True(after.boLock(Level.iProject));
    }
}
