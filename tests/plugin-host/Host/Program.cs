using System;
using System.IO;
using System.Reflection;
using System.Runtime.Loader;

// PluginHost FOLDER [NATIVE]: loads FOLDER/Plugin.dll in a load context of its own and runs its
// entry, which names NATIVE as the native library's location when it is given. Prints the
// plug-in's answer, or the failure that reached the host (exit code 1).
if (args.Length < 1)
{
    Console.Error.WriteLine("usage: PluginHost FOLDER [NATIVE]");
    return 2;
}
string folder = Path.GetFullPath(args[0]);
var context = new PluginContext(folder);
Assembly plugin = context.LoadFromAssemblyPath(Path.Combine(folder, "Plugin.dll"));
MethodInfo run = plugin.GetType("zet.plugin.Entry", throwOnError: true)!.GetMethod("Run")!;
try
{
    Console.WriteLine(run.Invoke(null, [args.Length > 1 ? args[1] : null]));
    return 0;
}
catch (TargetInvocationException e) when (e.InnerException is not null)
{
    Console.WriteLine($"plug-in failed: {e.InnerException.GetType().Name}: {e.InnerException.Message}");
    return 1;
}

/// <summary>
/// Resolves a plug-in's managed dependencies from its folder, and nothing more: native libraries are
/// left to the runtime's own search, as many hosts do.
/// </summary>
internal sealed class PluginContext(string folder) : AssemblyLoadContext("plug-in")
{
    protected override Assembly? Load(AssemblyName name)
    {
        string file = Path.Combine(folder, name.Name + ".dll");
        return File.Exists(file) ? LoadFromAssemblyPath(file) : null;
    }
}
