// Holds a file open for reading as another program would, sharing it as Windows readers may:
//   hold_open_windows PATH   prints "open" (or "failed") and keeps the file open until killed
#include <cstdio>

#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) return 2;
    const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("%s\n", file == INVALID_HANDLE_VALUE ? "failed" : "open");
    std::fflush(stdout);
    if (file == INVALID_HANDLE_VALUE) return 1;
    for (;;) ::Sleep(INFINITE);
}
