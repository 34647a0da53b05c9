// SPDX-License-Identifier: MIT
// Test helper for Windows: holds a file open the way another program would, until its
// standard input ends.
//
//   kaldrex_hold_open write|read <path>
//
// "write" opens the file for writing and lets others read and write it, the least a writer
// can refuse; "read" opens it for reading and lets others only read, as the tool does with
// its inputs. Once the file is open, "held" and a line feed go to standard output.
#include <windows.h>
// Needs the types of <windows.h>.
#include <shellapi.h>

#include <cwchar>

int main() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count != 3) {
        return 2;
    }
    const bool forWriting = std::wcscmp(words[1], L"write") == 0;
    const DWORD access = forWriting ? GENERIC_WRITE : GENERIC_READ;
    const DWORD share = forWriting ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE file =
        CreateFileW(words[2], access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD moved = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &moved, nullptr);
    char rest[256];
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &moved, nullptr) != 0 &&
           moved > 0) {
    }
    CloseHandle(file);
    return 0;
}
