// SPDX-License-Identifier: MIT
// Times a page that KALDREX_HTML wrote in headless Chromium, through the DevTools protocol:
// when its first groups are painted (first contentful paint, and the first section laid out)
// and how long the filter takes to narrow the groups and paint the result. The medians of
// several loads, each in a fresh page of one browser.
//
//   npm install puppeteer-core     (it downloads no browser)
//   node bench/page_timing.mjs PAGE.html [WORD] [RUNS]
//
// The browser is Debian's chromium-headless-shell or chromium (CHROMIUM overrides).
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [page, word = "uart", runsText = "5"] = process.argv.slice(2);
const runs = Number(runsText);
const browserPath = process.env.CHROMIUM ||
  ["/usr/bin/chromium-headless-shell", "/usr/bin/chromium"].find((p) => fs.existsSync(p));
const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) {
  args.push("--no-sandbox");
}
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await puppeteer.launch({executablePath: browserPath, headless: true, args});
const url = "file://" + path.resolve(page);
const firstPaints = [];
const filters = [];
const clears = [];
for (let run = 0; run < runs; run++) {
  const tab = await browser.newPage();
  await tab.setViewport({width: 1200, height: 900});
  const started = Date.now();
  await tab.goto(url, {waitUntil: "load", timeout: 120000});
  const loaded = Date.now() - started;
  const paint = await tab.evaluate(() => {
    const entry = performance.getEntriesByName("first-contentful-paint")[0];
    return entry ? entry.startTime : NaN;
  });
  firstPaints.push(paint);
  // Typing into the box: the time from the input event to the frame that shows the result.
  const timeFilter = (text) => tab.evaluate((wanted) => new Promise((resolve) => {
    const box = document.getElementById("filter");
    const start = performance.now();
    box.value = wanted;
    box.dispatchEvent(new Event("input"));
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
  }), text);
  filters.push(await timeFilter(word));
  const shown = await tab.evaluate(() => document.getElementById("shown").textContent);
  clears.push(await timeFilter(""));
  console.log(`run ${run + 1}: loaded ${loaded} ms, first paint ${paint.toFixed(0)} ms, ` +
              `filter ${filters.at(-1).toFixed(0)} ms (${shown}), cleared ` +
              `${clears.at(-1).toFixed(0)} ms`);
  await tab.close();
}
await browser.close();
console.log(`median: first contentful paint ${median(firstPaints).toFixed(0)} ms, filter ` +
            `"${word}" ${median(filters).toFixed(0)} ms, cleared ${median(clears).toFixed(0)} ms`);
