// The chart pages' style sheet: the hiding and restyling that needs no
// script. The engine applies it to the chart site's pages beside the page's
// own sheets, as if the page had it in its head, out of the page's reach (no
// page script can remove or change it), and it costs a page nothing of its
// script's memory. The clean-up script adds what depends on the page's own
// elements (the custom lists, the marked menu items, the exit button).

// A hostname never holds a quote or a backslash, but the value is a build
// setting, so it is quoted as a CSS string rather than trusted.
const cssString = (text) => `"${String(text).replace(/["\\]/g, "\\$&")}"`;

export const EXIT_BUTTON_ID = "__orv_exit_fullscreen";

// The site's own navigation and promotions, hidden; its dropdowns and the
// custom lists that replace its selects, in the shell's dark palette.
const cleanupRules = (newsletterHost) => `
nav, .navbar, header, #navbar, a.btn-warning[href*=${cssString(newsletterHost)}],
[class*="newsletter-promo"], [id*="newsletter-promo"] { display: none !important; }
body { padding-top: 0 !important; margin-top: 0 !important; }
.orv-native-select { position: absolute !important; width: 1px !important; height: 1px !important;
  min-width: 0 !important; padding: 0 !important; margin: 0 !important; opacity: 0 !important;
  pointer-events: none !important; }
.orv-select-wrap { position: relative !important; display: inline-block !important;
  vertical-align: middle !important; max-width: 100% !important; }
.orv-select-trigger { position: relative !important; display: block !important; width: 100% !important;
  min-height: 32px !important; padding: 6px 28px 6px 10px !important; border: 1px solid #454b58 !important;
  border-radius: 3px !important; background: #292e39 !important; color: #ff9b00 !important;
  font: 12px/18px Arial, sans-serif !important; text-align: left !important; white-space: nowrap !important;
  overflow: hidden !important; text-overflow: ellipsis !important; cursor: pointer !important; }
.orv-select-trigger:after { content: ""; position: absolute; right: 8px; top: 50%; margin-top: -2px;
  border: 5px solid transparent; border-top-color: #ff9b00; }
.orv-select-menu { position: fixed !important; z-index: 2147483647 !important;
  max-height: min(280px, 70vh) !important; overflow-y: auto !important; padding: 2px !important;
  border: 1px solid #17191d !important; background: #292929 !important; color: #ff9b00 !important;
  box-shadow: 0 5px 14px #0009 !important; }
.orv-select-option { display: block !important; width: 100% !important; min-height: 32px !important;
  padding: 6px 10px !important; border: 0 !important; border-bottom: 1px solid #08090b !important;
  border-radius: 0 !important; background: #292929 !important; color: #ff9b00 !important;
  font: 12px/18px Arial, sans-serif !important; text-align: left !important; white-space: nowrap !important;
  cursor: pointer !important; }
.orv-select-option:hover, .orv-select-option[aria-selected=true], .orv-select-option:focus {
  outline: 0 !important; background: #eaf3fb !important; color: #e86a00 !important; }
.orv-select-option:disabled { opacity: .45 !important; cursor: default !important; }
.Select-control, .Select-menu-outer, .select2-dropdown, .dropdown-menu, .dropdown-content {
  background: #292e39 !important; border-color: #454b58 !important; color: #ffbd44 !important;
  box-shadow: 0 6px 18px #0008 !important; }
.Select-option, .select2-results__option, .dropdown-menu a, .dropdown-content a {
  background: #292e39 !important; color: #ffbd44 !important; }
.Select-option.is-focused, .Select-option.is-selected, .select2-results__option--highlighted,
.dropdown-menu a:hover, .dropdown-content a:hover { background: #3a414e !important; color: #fff !important; }
`;

// Plotly's update menus in the same palette, the active item marked.
const MENU_RULES = `
.updatemenu-container g.updatemenu-header rect.updatemenu-item-rect { fill: #292e39 !important; stroke: #454b58 !important; }
.updatemenu-container g.updatemenu-header text.updatemenu-item-text,
.updatemenu-container text.updatemenu-header-arrow { fill: #ff9b00 !important; }
.updatemenu-container g.updatemenu-dropdown-button rect.updatemenu-item-rect { fill: #292929 !important; stroke: #111318 !important; }
.updatemenu-container g.updatemenu-dropdown-button text.updatemenu-item-text { fill: #ff9b00 !important; }
.updatemenu-container g.updatemenu-dropdown-button:hover rect.updatemenu-item-rect,
.updatemenu-container g.updatemenu-dropdown-button.orv-active-menu-item rect.updatemenu-item-rect { fill: #3a414e !important; }
.updatemenu-container g.updatemenu-dropdown-button:hover text.updatemenu-item-text,
.updatemenu-container g.updatemenu-dropdown-button.orv-active-menu-item text.updatemenu-item-text { fill: #fff !important; }
`;

// The full-screen exit button: transparent and out of the pointer's way
// until the pointer comes near the top.
const EXIT_BUTTON_RULES = `
#${EXIT_BUTTON_ID} { position: fixed; z-index: 2147483647; top: 14px; right: 18px; padding: 8px 13px;
  border: 1px solid #ffffff33; border-radius: 999px; background: #0d0f13ef; color: #fff;
  font: 600 12px/1.2 "Segoe UI", sans-serif; box-shadow: 0 4px 18px #0005; cursor: pointer; opacity: 0;
  transform: translateY(-5px); pointer-events: none;
  transition: opacity 180ms cubic-bezier(.2,0,0,1), transform 180ms cubic-bezier(.2,0,0,1); }
#${EXIT_BUTTON_ID}[data-visible="true"] { opacity: 1; transform: translateY(0); pointer-events: auto; }
#${EXIT_BUTTON_ID}[hidden] { display: none !important; }
`;

export const chartPageSheet = (newsletterHost) => cleanupRules(newsletterHost) + MENU_RULES + EXIT_BUTTON_RULES;
