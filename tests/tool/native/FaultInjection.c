// Preloaded into a run of the tool by its end-to-end tests (LD_PRELOAD): makes one file-system
// call fail, as a full disk or a flaky network mount would once, without any hook in the shipped
// program or library. Only calls on paths below $ZET_FAULT_ROOT count; the $ZET_FAULT_AT-th of
// them (from 1) fails, with ENOSPC for a write and EIO otherwise, and so do the next ones up to
// $ZET_FAULT_TIMES in all (1 unless set: a failure in passing). At exit, how many calls counted
// and which one failed are written to $ZET_FAULT_REPORT: a run with no fault tells a test how many
// places there are to fail. $ZET_FAULT_CALL (a call's name as the report gives it: "write",
// "rename", "open") counts that call alone, and $ZET_FAULT_ERRNO (a number) is the error it fails
// with instead (EACCES, EROFS, say), for a test that wants one failure of one kind.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

// No longer declared by the C library's headers, still called by programs built against older ones.
int __xstat64(int version, const char* path, struct stat64* status);
int __lxstat64(int version, const char* path, struct stat64* status);
int __fxstat64(int version, int descriptor, struct stat64* status);

static char g_root[PATH_MAX];
static size_t g_rootLength;
static long g_failAt;
static long g_failTimes = 1;
static char g_onlyCall[32];
static int g_error;
static atomic_long g_calls;
static char g_failed[PATH_MAX + 32];

__attribute__((constructor)) static void vStart(void)
{
    const char* root = getenv("ZET_FAULT_ROOT");
    const char* at = getenv("ZET_FAULT_AT");
    if (root != NULL && strlen(root) < sizeof g_root) {
        strcpy(g_root, root);
        g_rootLength = strlen(g_root);
    }
    const char* times = getenv("ZET_FAULT_TIMES");
    g_failAt = at != NULL ? strtol(at, NULL, 10) : 0;
    if (times != NULL) g_failTimes = strtol(times, NULL, 10);
    const char* call = getenv("ZET_FAULT_CALL");
    if (call != NULL && strlen(call) < sizeof g_onlyCall) strcpy(g_onlyCall, call);
    const char* error = getenv("ZET_FAULT_ERRNO");
    if (error != NULL) g_error = (int)strtol(error, NULL, 10);
}

__attribute__((destructor)) static void vReport(void)
{
    const char* report = getenv("ZET_FAULT_REPORT");
    if (report == NULL) return;
    FILE* file = fopen(report, "w");
    if (file == NULL) return;
    fprintf(file, "%ld\n%s\n", atomic_load(&g_calls), g_failed);
    fclose(file);
}

static int boBelowRoot(const char* path)
{
    return g_rootLength != 0 && path != NULL && strncmp(path, g_root, g_rootLength) == 0 &&
           (path[g_rootLength] == '/' || path[g_rootLength] == '\0');
}

static int boDescriptorBelowRoot(int descriptor)
{
    if (g_rootLength == 0 || descriptor < 0) return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return boBelowRoot(target);
}

// Whether this call, on a path below the root, is the one to fail; sets errno then.
static int boFails(int boCounted, const char* call, const char* what, int error)
{
    if (!boCounted || (g_onlyCall[0] != '\0' && strcmp(call, g_onlyCall) != 0)) return 0;
    const long number = atomic_fetch_add(&g_calls, 1) + 1;
    if (g_failAt <= 0 || number < g_failAt || number >= g_failAt + g_failTimes) return 0;
    if (number == g_failAt) snprintf(g_failed, sizeof g_failed, "%s %s", call, what != NULL ? what : "");
    errno = g_error != 0 ? g_error : error;
    return 1;
}

// POSIX lets a function pointer be read from what dlsym gives; ISO C has no cast for it.
#define REAL(name) (*(__typeof__(&name)*)&(void*){dlsym(RTLD_NEXT, #name)})
#define ON_PATH(call, path, error) boFails(boBelowRoot(path), call, path, error)
#define ON_DESCRIPTOR(call, descriptor, error) boFails(boDescriptorBelowRoot(descriptor), call, "(descriptor)", error)

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

static int opened(const char* symbol, const char* path, int flags, mode_t mode)
{
    if (ON_PATH("open", path, EIO)) return -1;
    int (*real)(const char*, int, ...);
    *(void**)&real = dlsym(RTLD_NEXT, symbol);
    return real(path, flags, mode);
}

#define OPEN(name)                                                                                  \
    EXPORT int name(const char* path, int flags, ...)                                               \
    {                                                                                               \
        va_list arguments;                                                                          \
        va_start(arguments, flags);                                                                 \
        const mode_t mode = modeOf(flags, arguments);                                               \
        va_end(arguments);                                                                          \
        return opened(#name, path, flags, mode);                                                    \
    }

OPEN(open)
OPEN(open64)

EXPORT ssize_t read(int descriptor, void* buffer, size_t count)
{
    if (ON_DESCRIPTOR("read", descriptor, EIO)) return -1;
    return REAL(read)(descriptor, buffer, count);
}

EXPORT ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    if (ON_DESCRIPTOR("pread", descriptor, EIO)) return -1;
    return REAL(pread)(descriptor, buffer, count, offset);
}

EXPORT ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset)
{
    if (ON_DESCRIPTOR("pread", descriptor, EIO)) return -1;
    return REAL(pread64)(descriptor, buffer, count, offset);
}

EXPORT ssize_t write(int descriptor, const void* buffer, size_t count)
{
    if (ON_DESCRIPTOR("write", descriptor, ENOSPC)) return -1;
    return REAL(write)(descriptor, buffer, count);
}

EXPORT ssize_t pwrite64(int descriptor, const void* buffer, size_t count, off_t offset)
{
    if (ON_DESCRIPTOR("pwrite", descriptor, ENOSPC)) return -1;
    return REAL(pwrite64)(descriptor, buffer, count, offset);
}

EXPORT int fsync(int descriptor)
{
    if (ON_DESCRIPTOR("fsync", descriptor, EIO)) return -1;
    return REAL(fsync)(descriptor);
}

EXPORT int rename(const char* from, const char* to)
{
    if (ON_PATH("rename", to, EIO)) return -1;
    return REAL(rename)(from, to);
}

EXPORT int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (ON_PATH("renameat2", to, EIO)) return -1;
    return REAL(renameat2)(fromFolder, from, toFolder, to, flags);
}

EXPORT int link(const char* from, const char* to)
{
    if (ON_PATH("link", to, EIO)) return -1;
    return REAL(link)(from, to);
}

EXPORT int stat(const char* path, struct stat* status)
{
    if (ON_PATH("stat", path, EIO)) return -1;
    return REAL(stat)(path, status);
}

EXPORT int lstat(const char* path, struct stat* status)
{
    if (ON_PATH("lstat", path, EIO)) return -1;
    return REAL(lstat)(path, status);
}

EXPORT int fstat(int descriptor, struct stat* status)
{
    if (ON_DESCRIPTOR("fstat", descriptor, EIO)) return -1;
    return REAL(fstat)(descriptor, status);
}

EXPORT int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status)
{
    const int boCounted = path[0] == '\0' ? boDescriptorBelowRoot(folder) : boBelowRoot(path);
    if (boFails(boCounted, "statx", path, EIO)) return -1;
    return REAL(statx)(folder, path, flags, mask, status);
}

// The entry points of programs built against an older C library (the .NET runtime's own).
EXPORT int __xstat64(int version, const char* path, struct stat64* status)
{
    if (ON_PATH("stat", path, EIO)) return -1;
    return REAL(__xstat64)(version, path, status);
}

EXPORT int __lxstat64(int version, const char* path, struct stat64* status)
{
    if (ON_PATH("lstat", path, EIO)) return -1;
    return REAL(__lxstat64)(version, path, status);
}

EXPORT int __fxstat64(int version, int descriptor, struct stat64* status)
{
    if (ON_DESCRIPTOR("fstat", descriptor, EIO)) return -1;
    return REAL(__fxstat64)(version, descriptor, status);
}

// Only the record locks of level files; every other command passes.
EXPORT int fcntl(int descriptor, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if ((command == F_OFD_SETLK || command == F_SETLK) && ON_DESCRIPTOR("lock", descriptor, EIO)) return -1;
    return REAL(fcntl)(descriptor, command, argument);
}
