using zet.bridge.classification;
using zet.bridge.diagnostics;

// The public classes through which every call into the library begins fix the native library's
// location before any of their members runs (NativeLibraryPreload.cs says why).

namespace zet.bridge
{
    public partial class Classification
    {
        static Classification() => NativeLibraryLocation.Locate();
    }
}

namespace zet.bridge.classification
{
    public sealed partial class AdminWrapper
    {
        static AdminWrapper() => NativeLibraryLocation.Locate();
    }

    public partial class CommonClassificationCallback
    {
        static CommonClassificationCallback() => NativeLibraryLocation.Locate();
    }
}

namespace zet.bridge.diagnostics
{
    public static partial class Assertions
    {
        static Assertions() => NativeLibraryLocation.Locate();
    }
}
