#pragma once
// The helper processes' command lines and the two installer modes that the
// process entry starts. Paths stay the raw bytes the kernel gave; texts are
// UTF-8 (converted as each record says).

#include <filesystem>
#include <string>

namespace orvelle::update {

// "--install-msi PACKAGE EXECUTABLE SERVER CLIENT_ID VERSION", all required;
// the texts are lossy UTF-8.
struct InstallMsiArguments {
    std::filesystem::path package;
    std::filesystem::path executable;
    std::string server;
    std::string client_id;
    std::string version;
};

// "--finish-update STAGED EXECUTABLE [SERVER [CLIENT_ID [VERSION]]]": the two
// paths required; each text empty when absent or not valid UTF-8.
struct FinishUpdateArguments {
    std::filesystem::path staged;
    std::filesystem::path executable;
    std::string server;
    std::string client_id;
    std::string version;
};

// Both run to their end in this process, report through blocking status
// reports, relaunch the application and return; the process then exits 0.
void install_msi_mode(const InstallMsiArguments& args);
void finish_update_mode(const FinishUpdateArguments& args);

}  // namespace orvelle::update
