/*
 * Holds the page's three built-in assets as raw string constants: the HTML shell, the script that
 * fills it and the style sheet. The HTML loads page.css, chart.js and page.js by relative path.
 * The script fetches ten api/ answers at once and writes them into the summary cards, the Chart.js
 * canvases and the tables that the HTML declares by id. The element ids and data-key names in the
 * HTML must match those the script looks up. The JSON member names the script reads must match
 * those that PageApi sends.
 */
#include "tools/collector/page_assets.h"

namespace collector {

const char* const kPageHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Larkspur collector</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="page.css">
<script src="chart.js"></script>
<script src="page.js" defer></script>
</head>
<body>
<header>
  <h1>Larkspur collector</h1>
  <p id="store" class="quiet"></p>
  <p id="status" role="status">Loading&hellip;</p>
</header>
<main>
  <section id="summary" class="cards">
    <div><span data-key="envelopes">&ndash;</span>envelopes</div>
    <div><span data-key="events">&ndash;</span>events</div>
    <div><span data-key="sessions">&ndash;</span>sessions</div>
    <div><span data-key="pages">&ndash;</span>page views</div>
    <div><span data-key="devices">&ndash;</span>devices</div>
    <div><span data-key="errors">&ndash;</span>errors</div>
  </section>

  <section class="wide">
    <h2>Events per hour, last 24 hours (UTC)</h2>
    <div class="chart"><canvas id="events-chart"></canvas></div>
  </section>

  <section>
    <h2>Top events, last 7 days</h2>
    <table id="top-events"><thead><tr><th>event</th><th class="number">count</th></tr></thead><tbody></tbody></table>
  </section>

  <section>
    <h2>Page views, last 7 days</h2>
    <table id="pages"><thead><tr><th>page</th><th class="number">views</th><th class="number">average length</th></tr></thead><tbody></tbody></table>
  </section>

  <section>
    <h2>Sessions per day</h2>
    <div class="chart small"><canvas id="sessions-chart"></canvas></div>
    <table id="sessions"><thead><tr><th>day (UTC)</th><th class="number">sessions</th><th class="number">median length</th></tr></thead><tbody></tbody></table>
  </section>

  <section>
    <h2>Devices per day</h2>
    <div class="chart small"><canvas id="devices-chart"></canvas></div>
    <table id="devices"><thead><tr><th>day (UTC)</th><th class="number">devices</th></tr></thead><tbody></tbody></table>
  </section>

  <section class="wide">
    <h2>Latest errors</h2>
    <table id="errors"><thead><tr><th>time (UTC)</th><th>app key</th><th>device</th><th class="number">source</th><th>context</th></tr></thead><tbody></tbody></table>
  </section>

  <section class="wide">
    <h2>Latest envelopes</h2>
    <table id="envelopes"><thead><tr><th>arrived (UTC)</th><th>device</th><th>app key</th><th>path</th><th class="number">bytes</th><th class="number">records</th></tr></thead><tbody></tbody></table>
  </section>

  <section class="wide">
    <h2>Imprint in force</h2>
    <p id="imprint-version" class="quiet"></p>
    <table id="imprint"><thead><tr><th>key</th><th>value</th><th>time stamp (UTC)</th><th>origin</th></tr></thead><tbody></tbody></table>
  </section>
</main>
</body>
</html>
)html";

// read throws with the server's {"error"} reason when the body has one, else with the HTTP status.
// A single failed answer therefore makes Promise.all reject, and refresh shows that one message in
// the status line while the previous numbers stay. Text reaches the page only through textContent,
// never as HTML. chart keeps each Chart in `charts` and updates it in place on later refreshes
// instead of building a new one on the same canvas. duration turns 125000 ms into "2 min 5 s", and
// short keeps a device's first 12 characters. refresh runs once at load and then every 60 seconds.
const char* const kPageScript = R"js('use strict';
// Reads the collector's JSON interface and fills the page. Every value goes in as text.

const REFRESH_MS = 60000;
const charts = {};

async function read(path) {
  const response = await fetch(path, {cache: 'no-store'});
  let body = null;
  try { body = await response.json(); } catch (error) { body = null; }
  if (!response.ok) {
    const reason = body && body.error ? body.error : response.status + ' ' + response.statusText;
    throw new Error(path + ': ' + reason);
  }
  return body;
}

function utc(ms) {
  if (ms === null || ms === undefined) return '';
  return new Date(ms).toISOString().replace('T', ' ').replace(/\.\d+Z$/, '');
}

function duration(ms) {
  if (ms === null || ms === undefined) return '';
  if (ms < 1000) return ms + ' ms';
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return seconds + ' s';
  return Math.floor(seconds / 60) + ' min ' + (seconds % 60) + ' s';
}

function fill(tableId, rows, cells) {
  const body = document.querySelector('#' + tableId + ' tbody');
  body.replaceChildren();
  for (const row of rows) {
    const line = document.createElement('tr');
    for (const [text, numeric] of cells(row)) {
      const cell = document.createElement('td');
      cell.textContent = text === null || text === undefined ? '' : String(text);
      if (numeric) cell.className = 'number';
      line.appendChild(cell);
    }
    body.appendChild(line);
  }
  if (rows.length === 0) {
    const line = document.createElement('tr');
    const cell = document.createElement('td');
    cell.colSpan = document.querySelectorAll('#' + tableId + ' th').length;
    cell.className = 'quiet';
    cell.textContent = 'nothing yet';
    line.appendChild(cell);
    body.appendChild(line);
  }
}

function chart(id, type, labels, values, label) {
  const data = {labels: labels, datasets: [{label: label, data: values, backgroundColor: '#5b7fd6',
                                             borderColor: '#3558b0', borderWidth: 1}]};
  if (charts[id]) {
    charts[id].data = data;
    charts[id].update();
    return;
  }
  charts[id] = new Chart(document.getElementById(id), {
    type: type,
    data: data,
    options: {animation: false, responsive: true, maintainAspectRatio: false,
              plugins: {legend: {display: false}},
              scales: {y: {beginAtZero: true, ticks: {precision: 0}}}},
  });
}

function short(device) { return device ? device.slice(0, 12) : ''; }

async function refresh() {
  const status = document.getElementById('status');
  try {
    const [store, summary, hours, top, pages, sessions, devices, errors, envelopes, imprint] = await Promise.all([
      read('api/store'), read('api/summary'), read('api/events-per-hour?hours=24'), read('api/top-events?days=7'),
      read('api/pages?days=7'), read('api/sessions?days=7'), read('api/devices?days=7'), read('api/errors?limit=20'),
      read('api/envelopes?limit=20'), read('api/imprint')]);

    document.getElementById('store').textContent = 'Store: ' + store.kind + ' (' + store.location + ')';
    for (const cell of document.querySelectorAll('#summary [data-key]')) {
      cell.textContent = String(summary[cell.dataset.key]);
    }
    chart('events-chart', 'bar', hours.hours.map(h => utc(h.start_ms).slice(11, 16)), hours.hours.map(h => h.events),
          'events');
    fill('top-events', top.events, e => [[e.event_id], [e.count, true]]);
    fill('pages', pages.pages, p => [[p.page_name], [p.views, true], [duration(p.average_duration_ms), true]]);
    chart('sessions-chart', 'line', sessions.days.map(d => d.day.slice(5)), sessions.days.map(d => d.sessions),
          'sessions');
    fill('sessions', sessions.days, d => [[d.day], [d.sessions, true], [duration(d.median_duration_ms), true]]);
    chart('devices-chart', 'bar', devices.days.map(d => d.day.slice(5)), devices.days.map(d => d.devices), 'devices');
    fill('devices', devices.days, d => [[d.day], [d.devices, true]]);
    fill('errors', errors.errors, e => [[utc(e.ts)], [e.appkey], [short(e.device)], [e.error_source, true],
                                         [e.context]]);
    fill('envelopes', envelopes.envelopes, e => [[utc(e.received_ms)], [short(e.device)], [e.appkey], [e.path],
                                                  [e.bytes, true], [e.records, true]]);
    document.getElementById('imprint-version').textContent = 'version ' + imprint.version;
    fill('imprint', Object.entries(imprint.properties),
         ([key, entry]) => [[key], [entry.value === null ? '(removed)' : entry.value], [utc(entry.ts)], [entry.guid]]);

    status.textContent = 'Updated ' + utc(Date.now()) + ' UTC';
    status.className = 'quiet';
  } catch (error) {
    status.textContent = 'Cannot show the numbers: ' + error.message;
    status.className = 'problem';
  }
}

refresh();
setInterval(refresh, REFRESH_MS);
)js";

const char* const kPageStyle =
    R"css(body { font: 15px/1.4 system-ui, sans-serif; margin: 0; color: #1d2330; background: #f4f6fa; }
header { padding: 16px 24px; background: #fff; border-bottom: 1px solid #dde2ec; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 0 0 8px; }
main { display: grid; grid-template-columns: repeat(auto-fit, minmax(420px, 1fr)); gap: 16px; padding: 16px 24px; }
section { background: #fff; border: 1px solid #dde2ec; border-radius: 6px; padding: 12px 16px; overflow-x: auto; }
section.wide, section.cards { grid-column: 1 / -1; }
.cards { display: flex; flex-wrap: wrap; gap: 24px; }
.cards div { display: flex; flex-direction: column; color: #5a6375; }
.cards span { font-size: 26px; font-weight: 600; color: #1d2330; }
.chart { position: relative; height: 240px; }
.chart.small { height: 160px; margin-bottom: 8px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #eceff5; vertical-align: top; }
td { white-space: pre-wrap; word-break: break-word; }
.number { text-align: right; font-variant-numeric: tabular-nums; }
.quiet { color: #7a8294; margin: 0; }
.problem { color: #fff; background: #b3261e; padding: 6px 10px; border-radius: 4px; margin: 4px 0 0; }
)css";

}  // namespace collector
