using System;
using System.Collections;
using System.Linq;
using System.Reflection;
using Xunit;
using Xunit.Sdk;

namespace zet.bridge.tests;

/// <summary>
/// Runs every test of this assembly one after the other (the tests share the process-wide
/// administrator), each case of a theory with its data; prints each failure, then a summary, and
/// exits with 1 when a test failed. The managed tests' Program, which is also their helper
/// process, hands over to it.
/// </summary>
internal static class Runner
{
    internal static int Run(string[] args)
    {
        int passed = 0, failed = 0, skipped = 0;
        var tests = typeof(Runner).Assembly.GetTypes()
            .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance |
                                          BindingFlags.Static | BindingFlags.DeclaredOnly))
            .Where(m => m.GetCustomAttribute<FactAttribute>() is not null)
            .Where(m => args.Length == 0 || args.Any(a => (m.DeclaringType!.Name + "." + m.Name).Contains(a)))
            .OrderBy(m => m.DeclaringType!.FullName).ThenBy(m => m.Name);
        foreach (MethodInfo test in tests)
        {
            string name = test.DeclaringType!.Name + "." + test.Name;
            if (test.GetCustomAttribute<FactAttribute>()!.Skip is string reason)
            {
                Console.WriteLine($"SKIP {name}: {reason}");
                ++skipped;
                continue;
            }
            object?[][] cases;
            try
            {
                cases = Cases(test);
            }
            catch (TypeLoadException e)
            {
                // Mono 6.8 fails to decode some attribute data that names a type of the library (an
                // enum of its assembly, whose name has a '#'): such a theory is reported, not run.
                Console.WriteLine($"SKIP {name}: its data cannot be decoded on Mono: {e.Message}");
                ++skipped;
                continue;
            }
            foreach (object?[] data in cases)
            {
                string label = data.Length == 0 ? name : $"{name}({string.Join(", ", data.Select(Label))})";
                try
                {
                    Run(test, data);
                    ++passed;
                }
                catch (SkipException e)
                {
                    Console.WriteLine($"SKIP {label}: {e.Message}");
                    ++skipped;
                }
                catch (Exception e)
                {
                    Console.WriteLine($"FAIL {label}: {e}");
                    ++failed;
                }
            }
        }
        Console.WriteLine($"mono tests: {passed} passed, {failed} failed, {skipped} skipped");
        return failed == 0 && passed > 0 ? 0 : 1;
    }

    private static object?[][] Cases(MethodInfo test)
    {
        var inline = test.GetCustomAttributes<InlineDataAttribute>().Select(d => d.Data);
        var members = test.GetCustomAttributes<MemberDataAttribute>().SelectMany(d =>
        {
            const BindingFlags Static = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static |
                                        BindingFlags.FlattenHierarchy;
            Type type = test.DeclaringType!;
            object? source = type.GetProperty(d.MemberName, Static)?.GetValue(null) ??
                             type.GetField(d.MemberName, Static)?.GetValue(null) ??
                             type.GetMethod(d.MemberName, Static)?.Invoke(null, null);
            return ((IEnumerable)source!).Cast<object>().Select(Row);
        });
        var all = inline.Concat(members).ToArray();
        return all.Length == 0 && test.GetCustomAttribute<TheoryAttribute>() is null ? [[]] : all;
    }

    // A row of member data: an array of arguments, or xunit's TheoryData rows, which are tuples.
    private static object?[] Row(object row) => row switch
    {
        object?[] values => values,
        System.Runtime.CompilerServices.ITuple tuple => Enumerable.Range(0, tuple.Length).Select(i => tuple[i]).ToArray(),
        _ => [row],
    };

    private static void Run(MethodInfo test, object?[] data)
    {
        object? instance = test.IsStatic ? null : Activator.CreateInstance(test.DeclaringType!, nonPublic: true);
        try
        {
            test.Invoke(instance, data);
        }
        catch (TargetInvocationException e) when (e.InnerException is not null)
        {
            System.Runtime.ExceptionServices.ExceptionDispatchInfo.Capture(e.InnerException).Throw();
        }
        finally
        {
            (instance as IDisposable)?.Dispose();
        }
    }

    private static string Label(object? value) => value switch
    {
        null => "null",
        string text => "\"" + text.Replace("\0", "\\0") + "\"",
        _ => value.ToString() ?? "",
    };
}
