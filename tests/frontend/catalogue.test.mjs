// The built-in chart catalogue: its data file as transcribed, and the
// addresses made from the build's chart host.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { buildCatalogue } from "../../frontend/src/catalogue.js";

const DATA = JSON.parse(readFileSync(new URL("../../frontend/catalogue.json", import.meta.url), "utf8"));
const ORIGIN = "https://charts.velmaro.example";
const catalogue = buildCatalogue(DATA, ORIGIN);
const charts = catalogue.flatMap((category) => category.charts ?? []);

test("12 categories in order with their icons, names and chart counts; 126 charts", () => {
  const expected = [
    ["all", "⌂", "All Charts", 0], ["pinned", "★", "Pinned Charts", 0], ["framework", "⬡", "Velmaro Framework", 1],
    ["pricing", "⌁", "Pricing Models", 13], ["profit", "▤", "Profit / Loss", 13], ["network", "⇄", "Network Stats", 9],
    ["supply", "▥", "Supply Dynamics", 12], ["mining", "⌁", "Mining Metrics", 9], ["technical", "∿", "Technical & Volatility", 14],
    ["cointime", "◷", "Cointime Economics", 23], ["derivatives", "♧", "Derivatives", 9], ["tradfi", "↗", "BTC vs TradFi, ETFs & Stablecoins", 23],
  ];
  assert.deepEqual(catalogue.map((c) => [c.id, c.icon, c.name, c.charts?.length ?? 0]), expected);
  assert.equal(charts.length, 126);
  assert.deepEqual(Object.keys(catalogue[0]), ["id", "icon", "name", "url"]);
  assert.equal(catalogue[0].url, `${ORIGIN}/`);
  assert.deepEqual(catalogue[1], { id: "pinned", icon: "★", name: "Pinned Charts", pinned: true });
});

test("chart URLs are unique, the light variant under /sennarix/, with one exception", () => {
  assert.equal(new Set(charts.map((c) => c.url)).size, 126);
  assert.deepEqual(catalogue[2].charts, [{ label: "Velmaro Framework", url: `${ORIGIN}/framework/framework_00/framework_00_dark.html` }]);
  const pattern = /^https:\/\/charts\.velmaro\.example\/sennarix\/[a-z]+\/([A-Za-z0-9_]+)\/\1_light\.html$/;
  assert.equal(charts.filter((c) => pattern.test(c.url)).length, 125);
});

test("rows as written, odd spellings and letter case included", () => {
  const byLabel = (label) => charts.filter((c) => c.label === label).map((c) => c.url.slice(ORIGIN.length));
  const rows = [
    ["Mining Pules", ["/sennarix/mining/miningpulse/miningpulse_light.html"]],
    ["Long Liquidation Domninance", ["/sennarix/derivatives/derivatives_btc_longliqdominance/derivatives_btc_longliqdominance_light.html"]],
    ["ETF Balances[BTC]", ["/sennarix/etfs/etf_balance_0/etf_balance_0_light.html"]],
    ["Net Realised profit/Loss [USD]", ["/sennarix/realised/netrealisedpnl_usd/netrealisedpnl_usd_light.html"]],
    ["Histogram: Mayer Multiple", ["/sennarix/pricing/histogram_mvrv_zscore_bullbear_Mayer/histogram_mvrv_zscore_bullbear_Mayer_light.html"]],
    ["Onchain Activity Strength", ["/sennarix/confluence/confluence_onchainactivity/confluence_onchainactivity_light.html"]],
    ["Absolute", ["/sennarix/stablecoins/stablecoin_dominance_supply_0/stablecoin_dominance_supply_0_light.html",
                  "/sennarix/stablecoins/stablecoin_dominance_txcnt_0/stablecoin_dominance_txcnt_0_light.html"]],
    ["RSI Channel", ["/sennarix/stablecoins/stablecoins_ssr_channel/stablecoins_ssr_channel_light.html"]],
  ];
  for (const [label, urls] of rows) assert.deepEqual(byLabel(label), urls, label);
  assert.equal(catalogue[3].charts[0].label, "Velmaro Originals");
  assert.equal(catalogue.at(-1).charts.at(-1).label, "RSI Channel");
});

test("the addresses follow the build's chart host", () => {
  const local = buildCatalogue(DATA, "https://localhost");
  assert.equal(local[0].url, "https://localhost/");
  assert.ok(local.flatMap((c) => c.charts ?? []).every((c) => c.url.startsWith("https://localhost/")));
});
