// Entry of the shell page's script. The markup loads it as a module, so it
// runs once, after the document has been parsed. Each concern of the page
// lives in a module of its own; this file only starts them in order.
import "./bridge.js";
import { showBrandIcon } from "./brand.js";

showBrandIcon(document);
