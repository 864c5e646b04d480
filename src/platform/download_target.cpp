#include "platform/download_target.h"

namespace orvelle::platform {

namespace {

constexpr std::string_view FALLBACK_NAME = "download";
constexpr std::size_t MAX_NAME_BYTES = 255;
// Enough for a user who exports many times a day; beyond that something
// else is wrong and the download fails instead of probing forever.
constexpr int MAX_CANDIDATES = 1000;

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Cuts at a byte that does not continue a UTF-8 sequence, so that a long
// name never ends in half a character.
std::string cut_to(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::string download_folder(const char* xdg_download_dir, std::string_view home_dir) {
    if (xdg_download_dir && *xdg_download_dir) return xdg_download_dir;
    std::string folder(home_dir);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "Downloads";
}

std::string download_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
    }
    name = cut_to(std::string(trim(name)), MAX_NAME_BYTES);
    if (name.empty() || name == "." || name == "..") return std::string(FALLBACK_NAME);
    return name;
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n == 0) return std::string(name);
    // A leading dot starts a hidden name, not an extension.
    const std::string suffix = " (" + std::to_string(n) + ")";
    const auto dot = name.rfind('.');
    const bool has_extension =
        dot != std::string_view::npos && dot > 0 && name.size() - dot + suffix.size() < MAX_NAME_BYTES;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    const std::size_t room = MAX_NAME_BYTES - suffix.size() - extension.size();
    return cut_to(std::string(stem), room) + suffix + std::string(extension);
}

std::optional<std::string> reserve_download_path(std::string_view folder, std::string_view name,
                                                 const std::function<bool(const std::string&)>& reserve) {
    std::string base(folder);
    if (base.empty() || base.back() != '/') base += '/';
    for (int n = 0; n < MAX_CANDIDATES; ++n) {
        std::string path = base + numbered_file_name(name, n);
        if (reserve(path)) return path;
    }
    return std::nullopt;
}

}  // namespace orvelle::platform
