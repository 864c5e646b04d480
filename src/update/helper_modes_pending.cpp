// Stands in for the installer helper modes until they are written; the file
// goes away when install_msi_mode and finish_update_mode get real bodies.

#include <cstdio>

#include "update/helper_modes.h"

namespace orvelle::update {

void install_msi_mode(const InstallMsiArguments&) {
    std::fputs("Orvelle: the --install-msi helper mode is not available in this build\n", stderr);
}

void finish_update_mode(const FinishUpdateArguments&) {
    std::fputs("Orvelle: the --finish-update helper mode is not available in this build\n", stderr);
}

}  // namespace orvelle::update
