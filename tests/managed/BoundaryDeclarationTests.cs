using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using Xunit;

namespace zet.bridge.tests;

/// <summary>
/// The C header and the managed import declarations describe one boundary; a function, a parameter
/// or a type that differs between them would be a call that corrupts memory, so they are compared.
/// </summary>
public sealed class BoundaryDeclarationTests
{
    // What each C type may be declared as on the managed side.
    private static readonly Dictionary<string, string[]> s_managedOf = new()
    {
        ["void"] = ["Void"],
        ["ZetStatus"] = ["Int32"],
        ["int32_t"] = ["Int32"],
        ["int64_t"] = ["Int64"],
        ["void*"] = ["IntPtr"],
        ["const char16_t*"] = ["String", "Char*"],
        ["char16_t*"] = ["Char*"],
        ["const char16_t**"] = ["out Char*"],
        ["const char16_t* const*"] = ["Char**"],
        ["int32_t*"] = ["out Int32", "Int32*"],
        ["const int32_t*"] = ["Int32*"],
        ["int64_t*"] = ["out Int64"],
        ["const volatile int64_t**"] = ["out Int64*"],
        ["ZetAdminWrapper*"] = ["AdminWrapperHandle", "IntPtr"],
        ["const ZetAdminWrapper*"] = ["AdminWrapperHandle"],
        ["ZetAdminWrapper**"] = ["out AdminWrapperHandle", "out IntPtr"],
        ["const ZetCache*"] = ["CacheHandle", "IntPtr"],
        ["const ZetCache**"] = ["out CacheHandle", "out IntPtr"],
        ["ZetWriteAccess*"] = ["WriteAccessHandle", "IntPtr"],
        ["ZetWriteAccess**"] = ["out WriteAccessHandle"],
        ["ZetUiCallback*"] = ["IntPtr"],
        ["ZetAssertHandler*"] = ["IntPtr"],
        ["ZetAssertHandler**"] = ["out IntPtr"],
        ["ZetAssertSink"] = ["unmanaged ZetAssertSink"],
    };

    private sealed record Parameter(string Type, string Name);

    private sealed record Function(string Result, string Name, List<Parameter> Parameters);

    [Fact]
    public void TheImportsDeclareExactlyTheHeadersFunctions()
    {
        Dictionary<string, Function> header = HeaderFunctions().ToDictionary(f => f.Name);
        Dictionary<string, MethodInfo> imports = typeof(NativeMethods)
            .GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public)
            .Where(m => m.GetCustomAttribute<LibraryImportAttribute>() is not null)
            .ToDictionary(m => m.Name);

        Assert.True(header.Count > 50, $"only {header.Count} functions read from the header");
        Assert.Empty(header.Keys.Except(imports.Keys));
        Assert.Empty(imports.Keys.Except(header.Keys));
        var differences = new List<string>();
        foreach (Function function in header.Values)
        {
            MethodInfo import = imports[function.Name];
            Expect(differences, function.Name + " result", function.Result, ManagedName(import.ReturnType, false));
            ParameterInfo[] parameters = import.GetParameters();
            if (parameters.Length != function.Parameters.Count)
            {
                differences.Add($"{function.Name}: {function.Parameters.Count} parameters in C, {parameters.Length} in C#");
                continue;
            }
            for (int i = 0; i < parameters.Length; ++i)
            {
                Parameter c = function.Parameters[i];
                string where = $"{function.Name}({c.Name})";
                if (parameters[i].Name != c.Name)
                {
                    differences.Add($"{where}: named {parameters[i].Name} in C#");
                }
                Expect(differences, where, c.Type, ManagedName(parameters[i].ParameterType, parameters[i].IsOut));
            }
        }
        Assert.Empty(differences);
    }

    [Fact]
    public void TheAssertionSinkHasTheTypedefsSignature()
    {
        string text = HeaderText();
        Match typedef = Regex.Match(text, @"typedef\s+(\w+)\s*\(\*ZetAssertSink\)\s*\(([^;]*)\);");
        Assert.True(typedef.Success, "no typedef of ZetAssertSink");
        List<Parameter> parameters = ParametersOf(typedef.Groups[2].Value);
        Type sink = typeof(NativeMethods).GetMethod(nameof(NativeMethods.zet_assert_handler_install),
                                                    BindingFlags.Static | BindingFlags.NonPublic)!
            .GetParameters()[0].ParameterType;
        Assert.True(sink.IsUnmanagedFunctionPointer);
        Type[] managed = sink.GetFunctionPointerParameterTypes();
        Assert.Equal(parameters.Count, managed.Length);
        var differences = new List<string>();
        for (int i = 0; i < managed.Length; ++i)
        {
            Expect(differences, $"ZetAssertSink({parameters[i].Name})", parameters[i].Type, ManagedName(managed[i], false));
        }
        Expect(differences, "ZetAssertSink result", typedef.Groups[1].Value,
               ManagedName(sink.GetFunctionPointerReturnType(), false));
        Assert.Empty(differences);
    }

    [Fact]
    public void EveryStatusOfTheHeaderBecomesTheExceptionOfItsRow()
    {
        Dictionary<string, int> header = Regex.Matches(RawHeaderText(), @"^\s*#\s*define\s+ZET_STATUS_(\w+)\s+(\d+)",
                                                       RegexOptions.Multiline)
            .ToDictionary(m => m.Groups[1].Value, m => int.Parse(m.Groups[2].Value));
        Assert.True(header.Count >= 5, $"only {header.Count} statuses read from the header");
        Assert.Equal(header.OrderBy(s => s.Key).Select(s => $"{s.Key}={s.Value}"),
                     Native.Statuses.Select(r => $"{r.Name}={r.Status}").OrderBy(s => s));

        foreach (Native.StatusRow row in Native.Statuses)
        {
            // Through the crossing's own check, which also asks the native side for the failure.
            Exception? thrown = Record.Exception(() => Native.Check(row.Status));
            if (row.ExceptionType is null)
            {
                Assert.Null(thrown);
                continue;
            }
            Assert.NotNull(thrown);
            Assert.Equal(row.ExceptionType, thrown.GetType());
            Exception made = row.Made!("the native words", "std::runtime_error");
            Assert.Equal(row.ExceptionType, made.GetType());
            Assert.Contains("the native words", made.Message);
        }
        Assert.Equal("std::runtime_error", Native.Statuses.Single(r => r.Name == "FAILED").Made!("x", "std::runtime_error")
            .Data[Native.NativeTypeKey]);
        // A status that a newer native library might add is a native failure, not a success.
        Assert.IsType<SEHException>(Record.Exception(() => Native.Check(header.Values.Max() + 1)));
    }

    private static void Expect(List<string> differences, string where, string cType, string managed)
    {
        if (!s_managedOf.TryGetValue(cType, out string[]? allowed))
        {
            differences.Add($"{where}: C type {cType} has no managed counterpart in this test");
        }
        else if (!allowed.Contains(managed))
        {
            differences.Add($"{where}: C {cType}, C# {managed}");
        }
    }

    private static string ManagedName(Type type, bool isOut)
    {
        if (type.IsByRef)
        {
            return (isOut ? "out " : "ref ") + ManagedName(type.GetElementType()!, false);
        }
        if (type.IsFunctionPointer)
        {
            return type.IsUnmanagedFunctionPointer ? "unmanaged ZetAssertSink" : "managed function pointer";
        }
        return type.Name;
    }

    // The header travels inside the test program, which thus runs wherever it is copied to (a
    // Windows machine included).
    private static string RawHeaderText()
    {
        using Stream header = typeof(BoundaryDeclarationTests).Assembly.GetManifestResourceStream("ZetClassificationBridgeC.h")
            ?? throw new FileNotFoundException("ZetClassificationBridgeC.h is not embedded in the test program");
        using var reader = new StreamReader(header);
        return reader.ReadToEnd();
    }

    private static string HeaderText()
    {
        // Comments and the preprocessor say nothing about the declarations.
        string text = Regex.Replace(RawHeaderText(), @"/\*.*?\*/", " ", RegexOptions.Singleline);
        return Regex.Replace(text, @"^\s*#.*$", " ", RegexOptions.Multiline);
    }

    private static IEnumerable<Function> HeaderFunctions()
    {
        foreach (Match m in Regex.Matches(HeaderText(), @"ZET_BRIDGE_API\s+([^(;]*?)\s*\b(\w+)\s*\(([^;]*)\)\s*;"))
        {
            yield return new Function(Normalised(m.Groups[1].Value), m.Groups[2].Value, ParametersOf(m.Groups[3].Value));
        }
    }

    private static List<Parameter> ParametersOf(string list)
    {
        var parameters = new List<Parameter>();
        if (list.Trim() is "void" or "")
        {
            return parameters;
        }
        foreach (string piece in list.Split(','))
        {
            Match m = Regex.Match(piece.Trim(), @"^(.*?)\s*\b(\w+)$", RegexOptions.Singleline);
            Assert.True(m.Success, "cannot read the parameter " + piece);
            parameters.Add(new Parameter(Normalised(m.Groups[1].Value), m.Groups[2].Value));
        }
        return parameters;
    }

    // One spelling per type: single spaces, and every '*' attached to what it follows.
    private static string Normalised(string type) =>
        Regex.Replace(Regex.Replace(type.Trim(), @"\s+", " "), @"\s*\*", "*").Replace("*const", "* const");
}
