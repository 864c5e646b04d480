#pragma once
// Where a download from the shell page is saved: in the user's download
// folder, under the name the page suggests, cut to a plain file name, and
// never over a file that is already there ("name (1).ext" and so on).
// Pure rules; the GTK side supplies the folder and the file system.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::platform {

// The user's download folder: the XDG one when it is set, else
// "Downloads" in the home folder.
std::string download_folder(const char* xdg_download_dir, std::string_view home_dir);

// The suggested name as a single file name: no folders, no control
// characters, at most 255 bytes; "download" when nothing usable is left.
std::string download_file_name(std::string_view suggested);

// The n-th candidate for a name: the name itself for 0, else the stem with
// " (n)" before the extension.
std::string numbered_file_name(std::string_view name, int n);

// Tries the candidates in `folder` in turn; `reserve` creates the file when
// no file of that path exists and answers whether it did. Returns the
// reserved path, or nothing when every candidate was taken.
std::optional<std::string> reserve_download_path(std::string_view folder, std::string_view name,
                                                 const std::function<bool(const std::string&)>& reserve);

}  // namespace orvelle::platform
