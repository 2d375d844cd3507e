// Linked into the shipped shared library only: it is built with this machine's glibc, yet loads on
// every glibc since 2.18. Newer glibc releases gave some calls new symbol versions (the stat family
// in 2.33, the pthread and dl calls merged into libc in 2.34) or added them after 2.18 (getrandom,
// renameat2): the linker's --wrap sends each reference, ours and the static libstdc++'s, here, and
// from here to the first version of the call, which every later glibc keeps, or to the newer call
// where the running glibc has it. Every call still goes through glibc by name, so a host's
// interposed calls (the tool's tests preload some) still see them. What is left needs no glibc
// after 2.18, the one of __cxa_thread_atexit_impl, which runs the destructors of the C boundary's
// thread-local state; scripts/check-glibc-baseline checks that.

#include <cstddef>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__x86_64__)
#define ZET_GLIBC_FIRST "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define ZET_GLIBC_FIRST "GLIBC_2.17"
#else
#error "The first glibc symbol version of this processor is not known here"
#endif

// On both processors struct stat and struct stat64 are one layout, the kernel's.
static_assert(sizeof(struct stat) == sizeof(struct stat64));

extern "C" {

// Before 2.34 these lived in libpthread and libdl, which the library names for such a glibc.
int zet_glibc_pthread_once(pthread_once_t* once, void (*routine)());
int zet_glibc_dladdr(const void* address, Dl_info* info);
void* zet_glibc_dlsym(void* handle, const char* name);
__asm__(".symver zet_glibc_pthread_once, pthread_once@" ZET_GLIBC_FIRST);
__asm__(".symver zet_glibc_dladdr, dladdr@" ZET_GLIBC_FIRST);
__asm__(".symver zet_glibc_dlsym, dlsym@" ZET_GLIBC_FIRST);

// Before 2.33 the stat functions were inline wrappers around these, with the layout's version.
int zet_glibc_xstat64(int layout, const char* path, struct stat* status);
int zet_glibc_lxstat64(int layout, const char* path, struct stat* status);
int zet_glibc_fxstat64(int layout, int descriptor, struct stat* status);
__asm__(".symver zet_glibc_xstat64, __xstat64@" ZET_GLIBC_FIRST);
__asm__(".symver zet_glibc_lxstat64, __lxstat64@" ZET_GLIBC_FIRST);
__asm__(".symver zet_glibc_fxstat64, __fxstat64@" ZET_GLIBC_FIRST);

} // extern "C"

namespace {

#if defined(__x86_64__)
constexpr int kStatLayout = 1;
#else
constexpr int kStatLayout = 0;
#endif

// The running glibc's own call of that name, or null where it is older than the call.
template <typename Function>
Function* newerCall(const char* name) noexcept
{
    void* const found = zet_glibc_dlsym(RTLD_DEFAULT, name);
    Function* call = nullptr;
    std::memcpy(&call, &found, sizeof call);
    return call;
}

} // namespace

extern "C" {

int __wrap_pthread_once(pthread_once_t* once, void (*routine)())
{
    return zet_glibc_pthread_once(once, routine);
}

int __wrap_dladdr(const void* address, Dl_info* info)
{
    return zet_glibc_dladdr(address, info);
}

int __wrap_stat(const char* path, struct stat* status)
{
    return zet_glibc_xstat64(kStatLayout, path, status);
}

int __wrap_lstat(const char* path, struct stat* status)
{
    return zet_glibc_lxstat64(kStatLayout, path, status);
}

int __wrap_fstat(int descriptor, struct stat* status)
{
    return zet_glibc_fxstat64(kStatLayout, descriptor, status);
}

int __wrap_fstat64(int descriptor, struct stat* status)
{
    return zet_glibc_fxstat64(kStatLayout, descriptor, status);
}

// Calls of glibc 2.25 and 2.28 over system calls of Linux 3.17 and 3.15; before those the system
// call serves, and on an older kernel it fails with ENOSYS, which the callers handle.
ssize_t __wrap_getrandom(void* buffer, std::size_t length, unsigned int flags)
{
    static const auto call = newerCall<ssize_t(void*, std::size_t, unsigned int)>("getrandom");
    return call != nullptr ? call(buffer, length, flags) : ::syscall(SYS_getrandom, buffer, length, flags);
}

int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    static const auto call = newerCall<int(int, const char*, int, const char*, unsigned int)>("renameat2");
    return call != nullptr ? call(fromFolder, from, toFolder, to, flags)
                           : static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

// libstdc++'s headers skip atomic reference counts while glibc (2.32 on) says the process has one
// thread. Never saying so costs an atomic operation where it was not needed, and is always right.
char __wrap___libc_single_threaded = 0;

} // extern "C"
