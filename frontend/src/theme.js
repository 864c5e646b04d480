// The page's own look of the theme: the settings dialog's theme buttons
// mark the choice, and the body carries "light" while the effective theme
// is light.

export function renderThemeState(ctx) {
  const choice = ctx.state.themeChoice;
  for (const button of ctx.doc.querySelectorAll("#theme [data-value]")) {
    button.classList.toggle("active", button.dataset.value === choice);
  }
  ctx.doc.body.classList.toggle("light", ctx.effectiveTheme() === "light");
}
