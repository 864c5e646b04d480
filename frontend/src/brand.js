// The native side serves the embedded assets under fixed names, so this path
// changes only together with the build's output names.
export const BRAND_ICON_PATH = "/assets/icon-BUnBlDl9.ico";

// The markup gives the brand image no source of its own; the script points
// it at the embedded icon.
export function showBrandIcon(doc) {
  const icon = doc.getElementById("brandIcon");
  if (icon) icon.src = BRAND_ICON_PATH;
}
