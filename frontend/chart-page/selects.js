// The custom dropdowns that replace a chart page's single-choice selects.
// Made for a page when its first such select appears: a page without one
// never compiles or keeps any of this.

import { listPlacement } from "./rules.js";

const MIN_WRAP_WIDTH_PX = 90;
const DEFAULT_WRAP_WIDTH_PX = 120;

// `dom` holds the DOM methods taken before the page's scripts ran (see
// page_dom.js); `quietly` runs a change that the document's observer must
// not see. Hands back what the clean-up script calls: enhanceSelects for
// every select of a batch, closeSelectMenus for a pointer down elsewhere.
export function makeSelectReplacer(dom, quietly) {
  const { appendChild, appendTo, createElement, createFragment, insertBefore, listen, measure, observe, Observer } = dom;
  const { addClass, getAttribute, replaceChildren, setAttribute, takeRecords } = dom;

  const triggerOfList = new WeakMap();
  // The script's own record of the selects it replaced: the page may change
  // their dataset entries.
  const enhanced = new WeakSet();

  const isEnhanced = (select) => enhanced.has(select) || getAttribute(select, "data-orv-enhanced") === "true";

  // Measuring a select forces a layout once the document has changed, so
  // every new select of a batch is measured before the first is replaced:
  // one layout per batch instead of one per select.
  function enhanceSelects(selects) {
    if (!document.body) return;
    const widths = new Map();
    for (const select of selects) {
      if (select.multiple || select.size > 1 || isEnhanced(select) || !select.parentNode) continue;
      widths.set(select, measure(select).width || select.offsetWidth);
    }
    if (widths.size === 0) return;
    const lists = createFragment(document);
    for (const [select, width] of widths) appendChild(lists, enhanceSelect(select, width));
    appendChild(document.body, lists);
  }

  // Replaces one select, measured `width` px wide while still in place, and
  // hands back its list for the body.
  function enhanceSelect(select, width) {
    enhanced.add(select);
    select.dataset.orvEnhanced = "true";

    const wrap = createElement(document, "span");
    wrap.className = "orv-select-wrap";
    wrap.style.width = `${Math.max(MIN_WRAP_WIDTH_PX, width || DEFAULT_WRAP_WIDTH_PX)}px`;

    const trigger = createElement(document, "button");
    trigger.type = "button";
    trigger.className = "orv-select-trigger";
    setAttribute(trigger, "role", "combobox");
    setAttribute(trigger, "aria-haspopup", "listbox");
    setAttribute(trigger, "aria-expanded", "false");

    const list = createElement(document, "div");
    list.className = "orv-select-menu";
    setAttribute(list, "role", "listbox");
    list.hidden = true;
    triggerOfList.set(list, trigger);

    insertBefore(select.parentNode, wrap, select);
    appendTo(wrap, select, trigger);
    addClass(select.classList, "orv-native-select");

    const closeList = () => {
      list.hidden = true;
      trigger.setAttribute("aria-expanded", "false");
    };

    const sync = () => {
      const chosen = select.options[select.selectedIndex];
      trigger.textContent = chosen ? chosen.textContent.trim() : "";
      const buttons = Array.from(select.options, (option) => {
        const button = createElement(document, "button");
        button.type = "button";
        button.className = "orv-select-option";
        setAttribute(button, "role", "option");
        setAttribute(button, "aria-selected", option.selected ? "true" : "false");
        button.disabled = option.disabled;
        button.textContent = option.textContent.trim();
        listen(button, "click", () => {
          if (option.disabled) return;
          // By index rather than by value, so that two options sharing a
          // value still select the one that was clicked.
          select.selectedIndex = option.index;
          select.dispatchEvent(new Event("input", { bubbles: true }));
          select.dispatchEvent(new Event("change", { bubbles: true }));
          quietly(sync);
          closeList();
          trigger.focus();
        });
        return button;
      });
      replaceChildren(list, ...buttons);
    };

    listen(trigger, "click", () => {
      const opening = list.hidden;
      closeSelectMenus(list);
      list.hidden = !opening;
      trigger.setAttribute("aria-expanded", opening ? "true" : "false");
      if (opening) placeList(list, trigger.getBoundingClientRect());
    });

    listen(trigger, "keydown", (event) => {
      if (event.key === "Escape") {
        closeList();
      } else if (event.key === "ArrowDown" || event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        trigger.click();
        list.querySelector('.orv-select-option[aria-selected="true"]:not(:disabled)')?.focus();
      }
    });

    sync();
    // What changes below the select while the list is rebuilt can only come
    // from page code that the rebuild ran (a replaced property of the
    // options, say): it is dropped, or such a page would have the list
    // rebuilt for ever.
    const watcher = new Observer(() => {
      quietly(sync);
      takeRecords(watcher);
    });
    observe(watcher, select, { childList: true, subtree: true, attributes: true, characterData: true });
    return list;
  }

  function placeList(list, rect) {
    const { left, top, width } = listPlacement(rect, list.scrollHeight, {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    list.style.left = `${left}px`;
    list.style.top = `${top}px`;
    list.style.width = `${width}px`;
  }

  function closeSelectMenus(spare) {
    for (const list of document.querySelectorAll(".orv-select-menu")) {
      if (list === spare) continue;
      list.hidden = true;
      triggerOfList.get(list)?.setAttribute("aria-expanded", "false");
    }
  }

  return { enhanceSelects, closeSelectMenus };
}
