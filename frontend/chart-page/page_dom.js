// The DOM methods the clean-up script calls, taken before any of the page's
// scripts can run. Page scripts run after the clean-up script starts and may
// replace any DOM method, on a prototype or on the document itself; the
// script calls only these, on its own objects explicitly, so that no page
// code runs inside its work.

const { apply } = Reflect;
const method = (prototype, name) => {
  const fn = prototype[name];
  return (target, ...args) => apply(fn, target, args);
};

export function takeDomMethods() {
  return {
    getElementById: method(Document.prototype, "getElementById"),
    queryDocument: method(Document.prototype, "querySelectorAll"),
    queryElement: method(Element.prototype, "querySelectorAll"),
    createElement: method(Document.prototype, "createElement"),
    createFragment: method(Document.prototype, "createDocumentFragment"),
    appendChild: method(Node.prototype, "appendChild"),
    insertBefore: method(Node.prototype, "insertBefore"),
    appendTo: method(Element.prototype, "append"),
    replaceChildren: method(Element.prototype, "replaceChildren"),
    setAttribute: method(Element.prototype, "setAttribute"),
    getAttribute: method(Element.prototype, "getAttribute"),
    getAttributeNS: method(Element.prototype, "getAttributeNS"),
    hasAttribute: method(Element.prototype, "hasAttribute"),
    closest: method(Element.prototype, "closest"),
    measure: method(Element.prototype, "getBoundingClientRect"),
    addClass: method(DOMTokenList.prototype, "add"),
    toggleClass: method(DOMTokenList.prototype, "toggle"),
    listen: method(EventTarget.prototype, "addEventListener"),
    Observer: MutationObserver,
    observe: method(MutationObserver.prototype, "observe"),
    disconnect: method(MutationObserver.prototype, "disconnect"),
    takeRecords: method(MutationObserver.prototype, "takeRecords"),
    SizeObserver: ResizeObserver,
    observeSize: method(ResizeObserver.prototype, "observe"),
    later: queueMicrotask,
  };
}
