/*
 * Sends every download of a web context into the user's download folder. When a download starts,
 * two handlers are connected to it: one picks and claims a free file name before any data arrives,
 * and the other removes that file again if the download fails while it is still empty. The chosen
 * path stays on the download object under RESERVED_KEY, so the failure handler can find it.
 */
#include "platform/gtk/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/download_target.h"
#include "platform/gtk/glib_ptr.h"

namespace orvelle::platform::gtk {

namespace {

// The stored string belongs to the download object and is deleted along with it.
constexpr const char RESERVED_KEY[] = "orvelle-reserved-path";

// Creating the file claims its name at once, so two downloads of the same
// name, or another program writing there, never share one path.
bool reserve_file(const std::string& path) {
    // O_EXCL makes the open fail when the name already exists, so a false result tells
    // reserve_download_path that this name is taken.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A download that ends without data leaves no empty file behind.
void failed_cb(WebKitDownload* download, GError*, gpointer) {
    // There is no path when the download failed before a destination was chosen, and then nothing
    // was created.
    auto* path = static_cast<const std::string*>(g_object_get_data(G_OBJECT(download), RESERVED_KEY));
    if (!path) return;
    struct stat info {};
    // Only an empty file is removed, so a download that failed partway keeps the data it had
    // already written.
    if (::stat(path->c_str(), &info) == 0 && info.st_size == 0) ::unlink(path->c_str());
}

gboolean decide_destination_cb(WebKitDownload* download, const gchar* suggested, gpointer) {
    const std::string folder = download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    // If the folder cannot be made, the download is cancelled; returning TRUE marks the decision
    // as handled, so the engine does not choose a destination of its own.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        g_warning("cannot create the download folder %s: %s", folder.c_str(), g_strerror(errno));
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto path = reserve_download_path(folder, download_file_name(suggested ? suggested : ""), reserve_file);
    if (!path) {
        g_warning("no free file name for %s in %s", suggested ? suggested : "", folder.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    GErrorPtr error;
    GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, error.out()));
    // The empty file was already created, so it is removed before the download is cancelled.
    if (!uri.get()) {
        ::unlink(path->c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    g_object_set_data_full(G_OBJECT(download), RESERVED_KEY, new std::string(*path),
                           [](gpointer text) { delete static_cast<std::string*>(text); });
    // The file is ours: it was created empty a moment ago.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

// Connected as soon as the download starts, before the engine asks for a destination.
void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
}

}  // namespace

void save_downloads_to_folder(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
}

}  // namespace orvelle::platform::gtk
