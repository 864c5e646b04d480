// Building the page's own elements. Text always lands as textContent or an
// attribute value, never as markup: titles and pin names come from charts and
// imported files.

const PROPERTIES = { className: "className", text: "textContent", title: "title", type: "type", disabled: "disabled" };

// el(doc, "button", { className, text, title, type, disabled, dataset, attrs }, children)
// `dataset` fills data-* attributes and `attrs` any other attribute. An
// unknown option is a mistake, not a property to set.
export function el(doc, tag, options = {}, children = []) {
  const element = doc.createElement(tag);
  for (const [name, value] of Object.entries(options)) {
    if (name === "dataset") Object.assign(element.dataset, value);
    else if (name === "attrs") for (const [attr, text] of Object.entries(value)) element.setAttribute(attr, text);
    else if (Object.hasOwn(PROPERTIES, name)) element[PROPERTIES[name]] = value;
    else throw new TypeError(`el: unknown option ${name}`);
  }
  element.append(...children);
  return element;
}
