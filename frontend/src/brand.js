// The native side serves the embedded assets under fixed names, so this path
// changes only together with the build's output names. The markup gives the
// brand image no source of its own; start-up points it here.
export const BRAND_ICON_PATH = "/assets/icon-BUnBlDl9.ico";
