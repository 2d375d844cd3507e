using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;

// The part of xunit's API that the managed tests use, enough to compile them for .NET Framework
// and run them on Mono (Runner.cs); a failed assertion throws, as xunit's do.

namespace Xunit.Sdk
{
    public enum ParallelMode
    {
        None,
    }

    public sealed class XunitException(string message) : Exception(message);

    public sealed class SkipException(string reason) : Exception(reason);
}

namespace Xunit.v3
{
    [AttributeUsage(AttributeTargets.Assembly)]
    public sealed class ParallelizationAttribute : Attribute
    {
        public Sdk.ParallelMode Mode { get; set; }
    }
}

namespace Xunit.Runner.InProc.SystemConsole
{
    /// <summary>Where the test program hands over to the test framework: here, to the runner of this stand-in.</summary>
    public static class ConsoleRunner
    {
        public static System.Threading.Tasks.Task<int> Run(string[] args) =>
            System.Threading.Tasks.Task.FromResult(zet.bridge.tests.Runner.Run(args));
    }
}

namespace Xunit
{
    using Xunit.Sdk;

    [AttributeUsage(AttributeTargets.Method)]
    public class FactAttribute : Attribute
    {
        public string? Skip { get; set; }
    }

    [AttributeUsage(AttributeTargets.Method)]
    public sealed class TheoryAttribute : FactAttribute;

    [AttributeUsage(AttributeTargets.Method, AllowMultiple = true)]
    public sealed class InlineDataAttribute(params object?[] data) : Attribute
    {
        public object?[] Data { get; } = data;
    }

    [AttributeUsage(AttributeTargets.Method, AllowMultiple = true)]
    public sealed class MemberDataAttribute(string memberName) : Attribute
    {
        public string MemberName { get; } = memberName;
    }

    public sealed class TheoryData<T> : List<T>;

    /// <summary>What a test may ask of the running test.</summary>
    public sealed class TestContext
    {
        public static TestContext Current { get; } = new();

        public System.Threading.CancellationToken CancellationToken => default;
    }

    public static class Assert
    {
        public static void True(bool condition, string? message = null)
        {
            if (!condition)
            {
                throw new XunitException(message ?? "expected true");
            }
        }

        public static void False(bool condition, string? message = null)
        {
            if (condition)
            {
                throw new XunitException(message ?? "expected false");
            }
        }

        public static void Equal<T>(T expected, T actual)
        {
            if (!Same(expected, actual))
            {
                throw new XunitException($"expected {Show(expected)}, got {Show(actual)}");
            }
        }

        public static void Equal<T>(IEnumerable<T> expected, IEnumerable<T> actual) =>
            Equal<object>(expected, actual);

        public static void Equal(nint expected, nint actual) => Equal<nint>(expected, actual);

        public static void Null(object? value)
        {
            if (value is not null)
            {
                throw new XunitException($"expected null, got {Show(value)}");
            }
        }

        public static void NotNull(object? value)
        {
            if (value is null)
            {
                throw new XunitException("expected a value, got null");
            }
        }

        public static void Empty(IEnumerable values)
        {
            if (values.Cast<object?>().Any())
            {
                throw new XunitException($"expected nothing, got {Show(values)}");
            }
        }

        public static T Single<T>(IEnumerable<T> values)
        {
            var all = values.ToList();
            if (all.Count != 1)
            {
                throw new XunitException($"expected one element, got {Show(all)}");
            }
            return all[0];
        }

        public static void Contains<T>(T expected, IEnumerable<T> values)
        {
            if (!values.Any(v => Same(expected, v)))
            {
                throw new XunitException($"{Show(expected)} is not in {Show(values)}");
            }
        }

        public static void Contains(string expected, string? actual)
        {
            if (actual is null || !actual.Contains(expected))
            {
                throw new XunitException($"\"{expected}\" is not in \"{actual}\"");
            }
        }

        public static void DoesNotContain<T>(T expected, IEnumerable<T> values)
        {
            if (values.Any(v => Same(expected, v)))
            {
                throw new XunitException($"{Show(expected)} is in {Show(values)}");
            }
        }

        public static void DoesNotContain(string expected, string? actual)
        {
            if (actual is not null && actual.Contains(expected))
            {
                throw new XunitException($"\"{expected}\" is in \"{actual}\"");
            }
        }

        public static void Matches(string pattern, string? actual)
        {
            if (actual is null || !Regex.IsMatch(actual, pattern))
            {
                throw new XunitException($"\"{actual}\" does not match {pattern}");
            }
        }

        public static T IsType<T>(object? value)
        {
            if (value is null || value.GetType() != typeof(T))
            {
                throw new XunitException($"expected {typeof(T)}, got {value?.GetType().ToString() ?? "null"}");
            }
            return (T)value;
        }

        public static void All<T>(IEnumerable<T> values, Action<T> check)
        {
            foreach (T value in values)
            {
                check(value);
            }
        }

        public static T Throws<T>(Action action) where T : Exception
        {
            try
            {
                action();
            }
            catch (Exception e) when (e.GetType() == typeof(T))
            {
                return (T)e;
            }
            catch (Exception e)
            {
                throw new XunitException($"expected {typeof(T)}, got {e.GetType()}: {e.Message}");
            }
            throw new XunitException($"expected {typeof(T)}, nothing was thrown");
        }

        public static T Throws<T>(Func<object?> call) where T : Exception => Throws<T>(() => { call(); });

        public static void Fail(string message) => throw new XunitException(message);

        public static void Skip(string reason) => throw new SkipException(reason);

        private static bool Same<T>(T expected, T actual)
        {
            if (expected is IEnumerable left && actual is IEnumerable right && expected is not string)
            {
                return left.Cast<object?>().SequenceEqual(right.Cast<object?>());
            }
            return EqualityComparer<T>.Default.Equals(expected, actual);
        }

        private static string Show(object? value) => value switch
        {
            null => "null",
            string text => "\"" + text + "\"",
            IEnumerable values => "[" + string.Join(", ", values.Cast<object?>().Select(Show)) + "]",
            _ => value.ToString() ?? "",
        };
    }
}
