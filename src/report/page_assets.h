// SPDX-License-Identifier: MIT
// The page's own style and script, written inline so that the page needs nothing else: it
// opens from a build artefact or a mail attachment as it is.
#pragma once

#include <string_view>

namespace kaldrex {

// Light and dark by the reader's scheme; print without the filter. Chunks of sections and of
// entries of the contents are laid out only once they come near the view, so a page of many
// megabytes shows its first groups at once (first paint in 0.2 s for a page of 10 MB of
// groups, bench/page_timing.mjs).
inline constexpr std::string_view kPageStyle = R"css(
:root{color-scheme:light dark;--fg:#1b1f24;--bg:#fdfdfc;--muted:#5b6470;--line:#d4d8dd;
--head:#f1f3f5;--link:#0b5cad;--byte:#a3320b;--bad:#b3261e}
@media (prefers-color-scheme:dark){:root{--fg:#e3e6ea;--bg:#15181c;--muted:#9aa4af;
--line:#343a42;--head:#1f242a;--link:#7cb8ff;--byte:#ffab70;--bad:#ff8a80}}
body{margin:0 auto;max-width:70rem;padding:0 1rem 3rem;font:15px/1.45 system-ui,sans-serif;
color:var(--fg);background:var(--bg)}
a{color:var(--link)}
header{position:sticky;top:0;z-index:1;display:flex;gap:1rem;align-items:center;
padding:.6rem 0;background:var(--bg);border-bottom:1px solid var(--line)}
h1{font-size:1.2rem;margin:0}
h2{font-size:1.05rem;margin:1.4rem 0 .4rem}
#filter{flex:1;font:inherit;padding:.3rem .5rem;border:1px solid var(--line);border-radius:4px;
color:inherit;background:var(--bg)}
#shown{color:var(--muted);white-space:nowrap;margin:0}
dl{display:grid;grid-template-columns:max-content max-content;gap:.1rem 1.2rem;margin:0}
dd{margin:0;text-align:right;font-variant-numeric:tabular-nums}
#problems li{color:var(--bad)}
#contents ol{list-style:none;padding-left:1.2rem;margin:0}
#contents .c>ol{padding-left:0}
.c{content-visibility:auto}
#contents i,.where{color:var(--muted);font-size:.9em;font-style:normal}
main section{margin:1rem 0;padding:.5rem .6rem;white-space:pre;overflow-x:auto;
font:13px/1.4 ui-monospace,monospace;border:1px solid var(--line);border-radius:4px;
background:var(--head)}
a.h{font-weight:bold}
.b{color:var(--byte);border:1px solid currentColor;border-radius:2px;padding:0 1px}
[hidden]{display:none!important}
@media print{header input,#shown{display:none}header{position:static}
.c{content-visibility:visible}main section{break-inside:avoid;white-space:pre-wrap}
a{color:inherit;text-decoration:none}}
)css";

// The filter: the sections whose text holds what the box holds, in any case, stay; so do
// their entries in the contents. The address carries it as #filter=TEXT, both ways. On a page
// of 10 MB of groups a filter that keeps none takes 0.06 s from the input to the painted
// frame, one that keeps one group in 25 0.1 s (bench/page_timing.mjs).
inline constexpr std::string_view kPageScript = R"js(
(function () {
  "use strict";
  var box = document.getElementById("filter");
  var shown = document.getElementById("shown");
  var groups = document.querySelectorAll("main section");
  var entries = document.querySelectorAll("#contents a");
  var chunks = document.querySelectorAll("main>.c");
  // Every chunk but the last holds as many groups as the first.
  var chunkSize = chunks.length > 0 ? chunks[0].querySelectorAll("section").length : 1;
  var entryChunks = document.querySelectorAll("#contents>.c");
  var texts = null;
  function textsOfGroups() {
    if (texts === null) {
      texts = new Array(groups.length);
      for (var i = 0; i < groups.length; i++) {
        texts[i] = groups[i].textContent.toLowerCase();
      }
    }
    return texts;
  }
  // A chunk with no group left to show is hidden whole, its sections left as they were: a
  // filter that keeps few groups touches few elements. A chunk shown again has its sections
  // set anew.
  function apply(wanted) {
    var query = wanted.toLowerCase();
    var all = query === "" ? null : textsOfGroups();
    var count = 0;
    var hits = new Array(chunkSize);
    for (var c = 0; c * chunkSize < groups.length; c++) {
      var first = c * chunkSize;
      var end = Math.min(first + chunkSize, groups.length);
      var kept = 0;
      for (var i = first; i < end; i++) {
        hits[i - first] = all === null || all[i].indexOf(query) !== -1;
        kept += hits[i - first] ? 1 : 0;
      }
      count += kept;
      if (c < chunks.length && chunks[c].hidden === (kept > 0)) {
        chunks[c].hidden = kept === 0;
        if (c < entryChunks.length) {
          entryChunks[c].hidden = kept === 0;
        }
      }
      for (var k = first; kept > 0 && k < end; k++) {
        if (groups[k].hidden === hits[k - first]) {
          groups[k].hidden = !hits[k - first];
          if (k < entries.length) {
            entries[k].hidden = !hits[k - first];
          }
        }
      }
    }
    shown.textContent = query === "" ? groups.length + " groups"
                                     : count + " of " + groups.length + " groups";
  }
  function fromAddress() {
    var found = /^#filter=(.*)$/.exec(location.hash);
    if (found !== null) {
      var wanted = "";
      try { wanted = decodeURIComponent(found[1]); } catch (e) { wanted = found[1]; }
      box.value = wanted;
      apply(wanted);
    }
  }
  box.addEventListener("input", function () {
    apply(box.value);
    var address = location.pathname + location.search;
    history.replaceState(null, "", box.value === "" ? address
                         : address + "#filter=" + encodeURIComponent(box.value));
  });
  window.addEventListener("hashchange", fromAddress);
  fromAddress();
  // The texts are gathered once the page is idle, so that the first filter only compares.
  if (window.requestIdleCallback) {
    window.requestIdleCallback(textsOfGroups);
  }
})();
)js";

}  // namespace kaldrex
