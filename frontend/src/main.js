// Entry of the shell page's script. The markup loads it as a module, so it
// runs once, after the document has been parsed.
import catalogueText from "../catalogue.json";
import { bridge } from "./bridge.js";
import { buildCatalogue } from "./catalogue.js";
import { CHART_HOST, CHART_ORIGIN } from "./config.js";
import { configTransferExtension } from "./config_transfer.js";
import { pageStorage } from "./record_store.js";
import { settingsExtension } from "./settings.js";
import { startPage } from "./startup.js";
import { createShellContext } from "./state.js";
import { updatePanelExtension } from "./update_panel.js";

const ctx = createShellContext({
  win: window,
  doc: document,
  storage: pageStorage(window, document, bridge.invoke),
  invoke: bridge.invoke,
  listen: bridge.listen,
  chartHost: CHART_HOST,
  chartOrigin: CHART_ORIGIN,
});
ctx.catalogue = buildCatalogue(JSON.parse(catalogueText), CHART_ORIGIN);

// Modules of later features join here (see startup.js).
const extensions = [updatePanelExtension, settingsExtension, configTransferExtension];

startPage(ctx, extensions).catch((error) => console.error("Start-up:", error));
