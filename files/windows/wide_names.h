// What the Windows layer's files share: names as the system holds them, and
// its errors as error numbers.
#pragma once

#include "files/platform.h"

#include <string>
#include <windows.h>

std::wstring wide(const std::string& name);
std::string narrow(const std::wstring& text);

int errno_of(DWORD windows_error);

file_identity identity_of(HANDLE file);
// What the file open at `file` is; `information` is what the system tells of
// it, zero where it tells nothing (a device).
file_kind kind_of(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information);
