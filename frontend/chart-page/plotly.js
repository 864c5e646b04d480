// Plotly graphs whose legend overlaps their title get the legend moved clear
// of it. Made for a page once it has Plotly: a page without never compiles
// or keeps any of this.

import { legendAdjustment } from "./rules.js";

const topMargin = (graph) => {
  const value = Number(graph._fullLayout?.margin?.t);
  return Number.isNaN(value) ? 0 : value;
};

function relayout(graph, update) {
  try {
    Promise.resolve(window.Plotly.relayout(graph, update)).catch(() => {});
  } catch {
    // Plotly refusing a layout leaves the graph as it was.
  }
}

// `dom` holds the DOM methods taken before the page's scripts ran (see
// page_dom.js). Hands back tuneGraphs, which gives every graph of the
// document that has none yet a size observer.
export function makeGraphTuner(dom) {
  const { observeSize, queryDocument, SizeObserver } = dom;
  // The script's own record of the graphs it observes: the page may change
  // their properties.
  const tunedGraphs = new WeakSet();

  function adjust(graph, state) {
    if (state.queued) return;
    state.queued = true;
    requestAnimationFrame(() => {
      state.queued = false;
      if (!graph._fullLayout || !window.Plotly) return;
      if (state.baseMargin === undefined) state.baseMargin = topMargin(graph);
      const title = graph.querySelector(".gtitle");
      const legend = graph.querySelector(".legend");
      if (!title || !legend) return;
      const titleBox = title.getBoundingClientRect();
      const legendBox = legend.getBoundingClientRect();
      if (titleBox.width === 0 || legendBox.width === 0) return;
      const update = legendAdjustment(state, {
        current: topMargin(graph),
        title: titleBox,
        legend: legendBox,
        clientWidth: graph.clientWidth,
      });
      if (update) relayout(graph, update);
    });
  }

  function tuneGraphs() {
    for (const graph of queryDocument(document, ".js-plotly-plot")) {
      if (tunedGraphs.has(graph) || graph.__orvResizeObserver) continue;
      tunedGraphs.add(graph);
      const state = { lastMargin: 0, baseMargin: undefined, queued: false };
      const observer = new SizeObserver(() => adjust(graph, state));
      observeSize(observer, graph);
      graph.__orvResizeObserver = observer;
      adjust(graph, state);
    }
  }

  return tuneGraphs;
}
