// Files through the wide Windows API for the tests run under Wine, so that
// Japanese names reach the system as they are, whatever the code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testsup {

// The folder of the running test program, with a trailing "\".
std::wstring exe_folder();
// The whole file; nothing when it cannot be opened.
std::optional<std::string> read_wide(const std::wstring& path);
// Replaces the file; false when it could not be written in full.
bool write_wide(const std::wstring& path, std::string_view bytes);
// Removes a folder and everything in it, read-only entries too. Links and
// junctions are removed themselves, never followed.
void remove_tree(const std::wstring& dir);

} // namespace testsup
