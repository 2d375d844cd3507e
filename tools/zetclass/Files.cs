using System;
using System.IO;
using System.Runtime.InteropServices;
using Microsoft.Win32.SafeHandles;

namespace zet.tool;

// What is at a path, as the system says it, with the system's reason when it cannot say: .NET's
// File.Exists and Directory.Exists answer false for a file whose status failed to be read, which
// would make a passing I/O error look like a missing file.
internal enum FileKind
{
    Missing,
    Regular,
    Folder,
    // Never opened as inputs: a pipe may block, a device never end.
    Pipe,
    Device,
    Other,
    // The system could not tell (an I/O error, say): see the reason.
    Failed,
}

// The files the tool reads itself: inputs named on the command line (or standard input), read as
// streams and never past a limit, and level files looked at when the library could not load one.
internal static partial class Files
{
    // The most an input may hold. A classification of a million pairs takes some 60 MiB as a
    // level file and less as CSV, so this leaves room to spare and still keeps a wrong argument
    // (a device, a disk image) from filling the memory or the disk.
    public const long InputLimit = 256L * 1024 * 1024;
    public const string InputLimitText = "256 MiB";

    // Follows symbolic links, as opening does.
    public static FileKind Kind(string path, out string reason)
    {
        reason = "";
        if (path.Length == 0)
        {
            return FileKind.Missing;
        }
        if (OperatingSystem.IsLinux())
        {
            var status = new Statx();
            if (statx(AtCurrentFolder, path, 0, StatxType | StatxSize, ref status) != 0)
            {
                return Failure(Marshal.GetLastPInvokeError(), out reason);
            }
            return KindOf(status.Mode);
        }
        try
        {
            FileAttributes attributes = File.GetAttributes(path);
            return (attributes & FileAttributes.Directory) != 0 ? FileKind.Folder
                : (attributes & FileAttributes.Device) != 0 ? FileKind.Device
                : FileKind.Regular;
        }
        catch (Exception error) when (error is FileNotFoundException or DirectoryNotFoundException)
        {
            return FileKind.Missing;
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            reason = error.Message;
            return FileKind.Failed;
        }
    }

    // "a folder", "not a regular file": what a kind is called in a message.
    public static string Name(FileKind kind) => kind switch
    {
        FileKind.Folder => "a folder",
        FileKind.Pipe => "a pipe",
        FileKind.Device => "a device",
        FileKind.Other => "not a regular file",
        FileKind.Missing => "missing",
        _ => "a file",
    };

    // Opens an input for reading: a regular file only, checked on the opened file itself and
    // opened without waiting (a pipe without a writer would block forever), no larger than the
    // limit, and read through a stream that stops at the limit should the file grow meanwhile.
    // `name` is how messages call it.
    public static Stream OpenInput(string path, string name) => Open(path, name, InputLimit);

    private static Stream Open(string path, string name, long limit)
    {
        if (!OperatingSystem.IsLinux())
        {
            FileKind kind = Kind(path, out string reason);
            Check(kind, reason, name);
            return Opened(name, limit, () => new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete));
        }
        int descriptor = open(path, ReadOnly | NonBlocking | CloseOnExec | NoControllingTerminal, 0);
        if (descriptor < 0)
        {
            int error = Marshal.GetLastPInvokeError();
            Check(Failure(error, out string reason), reason, name);
        }
        var handle = new SafeFileHandle(descriptor, ownsHandle: true);
        try
        {
            var status = new Statx();
            if (statx(descriptor, "", EmptyPath, StatxType | StatxSize, ref status) != 0)
            {
                Check(FileKind.Failed, Marshal.GetPInvokeErrorMessage(Marshal.GetLastPInvokeError()), name);
            }
            Check(KindOf(status.Mode), "", name);
            if ((long)status.Size > limit)
            {
                throw TooLarge(name);
            }
            return Opened(name, limit, () => new FileStream(handle, FileAccess.Read));
        }
        catch
        {
            handle.Dispose();
            throw;
        }
    }

    // A stream of an input that ends the run once it has given more than the limit.
    public static Stream Limited(Stream stream, string name) => new LimitedStream(stream, name, InputLimit);

    // Why the file at `path` cannot be read, or null when it reads to its end: asked when the
    // library found no document in a file that is there. A level file has no limit of ours.
    public static string? ReadFailure(string path)
    {
        try
        {
            using Stream stream = Open(path, path, long.MaxValue);
            byte[] buffer = new byte[1 << 16];
            while (stream.Read(buffer, 0, buffer.Length) > 0)
            {
            }
            return null;
        }
        catch (ToolError error) when (error.Reason is not null)
        {
            return error.Reason;
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            return error.Message;
        }
    }

    private static void Check(FileKind kind, string reason, string name)
    {
        switch (kind)
        {
        case FileKind.Regular:
            return;
        case FileKind.Missing:
            throw new ToolError(ExitCode.BadInput, $"{name} does not exist") { Reason = "it does not exist" };
        case FileKind.Failed:
            throw new ToolError(ExitCode.BadInput, $"cannot read {name}: {reason}") { Reason = reason };
        default:
            throw new ToolError(ExitCode.BadInput, $"{name} is {Name(kind)}; give a regular file")
            {
                Reason = $"it is {Name(kind)}",
            };
        }
    }

    private static Stream Opened(string name, long limit, Func<Stream> open)
    {
        try
        {
            Stream stream = open();
            if (stream.CanSeek && stream.Length > limit)
            {
                stream.Dispose();
                throw TooLarge(name);
            }
            return new LimitedStream(stream, name, limit);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new ToolError(ExitCode.BadInput, $"cannot read {name}: {error.Message}") { Reason = error.Message };
        }
    }

    private static ToolError TooLarge(string name) =>
        new(ExitCode.BadInput, $"{name} is larger than the {InputLimitText} an input may hold")
        {
            Reason = $"it is larger than {InputLimitText}",
        };

    private static FileKind Failure(int error, out string reason)
    {
        reason = "";
        if (error is NoEntry or NotFolder)
        {
            return FileKind.Missing;
        }
        reason = Marshal.GetPInvokeErrorMessage(error);
        return FileKind.Failed;
    }

    private static FileKind KindOf(ushort mode) => (mode & TypeMask) switch
    {
        TypeRegular => FileKind.Regular,
        TypeFolder => FileKind.Folder,
        TypePipe => FileKind.Pipe,
        TypeCharacterDevice or TypeBlockDevice => FileKind.Device,
        _ => FileKind.Other,
    };

    private sealed class LimitedStream(Stream inner, string name, long limit) : Stream
    {
        private long m_read;

        public override bool CanRead => true;
        public override bool CanSeek => false;
        public override bool CanWrite => false;
        public override long Length => throw new NotSupportedException();
        public override long Position { get => m_read; set => throw new NotSupportedException(); }

        public override int Read(byte[] buffer, int offset, int count)
        {
            int got = inner.Read(buffer, offset, count);
            m_read += got;
            if (m_read > limit)
            {
                throw TooLarge(name);
            }
            return got;
        }

        public override void Flush()
        {
        }

        public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
        public override void SetLength(long value) => throw new NotSupportedException();
        public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();

        protected override void Dispose(bool disposing)
        {
            if (disposing)
            {
                inner.Dispose();
            }
            base.Dispose(disposing);
        }
    }

    // Linux's statx has one layout on every architecture, unlike struct stat.
    [StructLayout(LayoutKind.Explicit, Size = 256)]
    private struct Statx
    {
        [FieldOffset(28)] public ushort Mode;
        [FieldOffset(40)] public ulong Size;
    }

    private const int AtCurrentFolder = -100;
    private const int EmptyPath = 0x1000;
    private const uint StatxType = 0x1;
    private const uint StatxSize = 0x200;
    private const ushort TypeMask = 0xF000;
    private const ushort TypeRegular = 0x8000;
    private const ushort TypeFolder = 0x4000;
    private const ushort TypePipe = 0x1000;
    private const ushort TypeCharacterDevice = 0x2000;
    private const ushort TypeBlockDevice = 0x6000;
    private const int ReadOnly = 0;
    private const int NoControllingTerminal = 0x100;
    private const int NonBlocking = 0x800;
    private const int CloseOnExec = 0x80000;
    private const int NoEntry = 2;
    private const int NotFolder = 20;

    [LibraryImport("libc", SetLastError = true, StringMarshalling = StringMarshalling.Utf8)]
    private static partial int statx(int folder, string path, int flags, uint mask, ref Statx status);

    // open is variadic; its mode is passed as the one further argument, as a C caller passes it.
    [LibraryImport("libc", SetLastError = true, StringMarshalling = StringMarshalling.Utf8)]
    private static partial int open(string path, int flags, int mode);
}
