// The route map's web page in a real browser: Debian's chromium, headless, driven over the
// DevTools protocol by playwright-core. On the sample node after one zemtrack run (with a
// route history) it checks that the page loads without fetching anything, holds one row per
// link (as the JSON report counts them) and the graph as inline SVG, that clicking a column
// header sorts the table (and clicking again sorts it the other way), that the address filter
// hides the other rows, that the links known to the history have their trend picture, and
// that a screenshot of the page is not blank; that the filter takes addresses by their value
// and a click on a node of the graph filters by it; and that at 390 px, a phone's width, the
// page is no wider than the screen, keeps every address on one line and the search box in
// its card, lets every table be scrolled to its last column, and zooms its graph. Then the page of a year's history of a busy
// node (zem-bench history-year, 2,000 route lines a day): made within seconds, loaded within
// a second, one row and trend picture per link, the chart of the busiest link at first and of
// the link, destination or graph node clicked, and a screenshot of the section.
//
//   node map_page_test.mjs BIN_DIR [--screenshot FILE] [--history-screenshot FILE]
//                          [--phone-screenshot FILE] [--no-map-timing]
//
// BIN_DIR holds zemtrack, zemtrack-map, zemtrack-sample-node and the stand-ins; zem-bench is
// in BIN_DIR/../bench. --screenshot keeps the full-page picture of the sample node (the
// README's is made so), --history-screenshot that of the year's history section,
// --phone-screenshot that of the sample node's page at 390 px;
// --no-map-timing leaves out how long zemtrack-map takes, for a build that is not optimized.
// Exit status 0 when every check passed, 1 when one failed, 77 when the test cannot run here
// (the reason is printed).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const kSkip = 77;
const kChromium = '/usr/bin/chromium';

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(kSkip);
}

const args = process.argv.slice(2);
const binDir = args[0] && path.resolve(args[0]);
const screenshotAt = args.indexOf('--screenshot');
const keepScreenshot = screenshotAt >= 0 ? args[screenshotAt + 1] : null;
const historyShotAt = args.indexOf('--history-screenshot');
const keepHistoryShot = historyShotAt >= 0 ? args[historyShotAt + 1] : null;
const phoneShotAt = args.indexOf('--phone-screenshot');
const keepPhoneShot = phoneShotAt >= 0 ? args[phoneShotAt + 1] : null;
const mapTiming = !args.includes('--no-map-timing');
if (!binDir) {
  console.error('usage: node map_page_test.mjs BIN_DIR [--screenshot FILE]');
  process.exit(1);
}
if (!fs.existsSync(kChromium)) skip(`${kChromium} is not installed (Debian package chromium)`);
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skip('playwright-core is not installed (scripts/setup.sh runs npm ci in tests/browser)');
}

let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) {
    passed++;
    console.log(`ok: ${what}`);
  } else {
    failed++;
    console.log(`FAILED: ${what}${detail ? `\n    ${detail}` : ''}`);
  }
}

// The pixels of an 8-bit RGB or RGBA PNG without interlacing, as chromium writes them.
function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('not an 8-bit plain PNG');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error(`PNG colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// The share of pixels that differ from the most common colour, and how many colours there are.
function inkOf(png) {
  const counts = new Map();
  for (let i = 0; i < png.pixels.length; i += png.channels) {
    const colour = (png.pixels[i] << 16) | (png.pixels[i + 1] << 8) | png.pixels[i + 2];
    counts.set(colour, (counts.get(colour) || 0) + 1);
  }
  const total = png.width * png.height;
  const background = Math.max(...counts.values());
  return { ink: 1 - background / total, colours: counts.size };
}

// An address as the page's cells carry it: net * 65536 + node.
const address = (text) => { const [net, nodeNo] = text.split('/').map(Number); return net * 65536 + nodeNo; };

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zem-browser-'));
let browser;
try {
  // The sample node after one run, and its report as a page and as JSON.
  const node = path.join(work, 'node');
  const env = { ...process.env, PATH: `${binDir}:${process.env.PATH}`, ZEMTRACK_DRIVE: node,
    GTPATH: 'C:\\GT', LC_ALL: 'C' };
  execFileSync(path.join(binDir, 'zemtrack-sample-node'), [node], { env, stdio: 'ignore' });
  const sampleHistory = path.join(work, 'sample-history.db');
  execFileSync(path.join(binDir, 'zemtrack'), [],
    { env: { ...env, ZEMTRACK_HISTORY: sampleHistory }, stdio: 'ignore' });
  const page = path.join(work, 'report.html');
  // Run from the node's drive, so that the page names the bags as a sysop sees them there.
  const json = JSON.parse(execFileSync(path.join(binDir, 'zemtrack-map'),
    ['--json', '--html', page, '--history', sampleHistory, 'MAILOUT'],
    { env, cwd: node, encoding: 'utf8' }));
  const links = json.links;
  check(links.length >= 10, `the sample node has links to show (${links.length})`);

  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  browser = await chromium.launch({
    executablePath: kChromium,
    headless: true,
    chromiumSandbox: !root,  // the sandbox cannot start as root; elsewhere it stays on
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const tab = await context.newPage();
  const fetched = [];
  tab.on('request', (request) => {
    if (!request.url().startsWith('file://')) fetched.push(request.url());
  });
  const errors = [];
  tab.on('pageerror', (error) => errors.push(String(error)));
  await tab.goto(`file://${page}`, { waitUntil: 'load' });
  check(fetched.length === 0, 'the page fetches nothing', fetched.join(' '));
  check(errors.length === 0, 'the page script runs without an error', errors.join(' '));

  const rows = await tab.locator('table#links tbody tr').count();
  check(rows === links.length, `one table row per link (${rows} rows, ${links.length} links)`);
  const svgCount = await tab.locator('#graph svg').count();
  check(svgCount === 1, 'the graph is inline SVG');
  const svgNodes = await tab.locator('#graph svg g.node').count();
  check(svgNodes >= json.nodes.length, `the graph draws every node (${svgNodes})`);

  // The values of one column of the links table, top to bottom, as the cells carry them.
  const column = (key) => tab.evaluate((k) => {
    const table = document.getElementById('links');
    const index = [...table.tHead.rows[0].cells].findIndex((th) => th.dataset.key === k);
    return [...table.tBodies[0].rows].filter((row) => !row.hidden)
      .map((row) => row.cells[index].getAttribute('data-value'));
  }, key);
  const sortState = (key) => tab.getAttribute(`table#links th[data-key="${key}"]`, 'aria-sort');
  const numbers = (values) => values.map(Number);
  const isSorted = (values, ascending) =>
    values.every((v, i) => i === 0 || (ascending ? values[i - 1] <= v : values[i - 1] >= v));

  const messagesAsJson = links.map((l) => l.messages);
  let messages = numbers(await column('messages'));
  check(isSorted(messages, false) && messages.length === messagesAsJson.length,
    'the table starts with the busiest links', messages.join(' '));
  await tab.click('table#links th[data-key="messages"]');
  messages = numbers(await column('messages'));
  check(isSorted(messages, true) && (await sortState('messages')) === 'ascending',
    'a click on Messages sorts it the other way', messages.join(' '));
  check(JSON.stringify([...messages].sort((a, b) => a - b)) ===
    JSON.stringify([...messagesAsJson].sort((a, b) => a - b)), 'the rows are the links of the report');
  await tab.click('table#links th[data-key="messages"]');
  check(isSorted(numbers(await column('messages')), false) &&
    (await sortState('messages')) === 'descending', 'a second click sorts it back');

  // Addresses sort as numbers (net, then node), not as text: 250/7 before 250/12.
  await tab.click('table#links th[data-key="from"]');
  const fromAsJson = links.map((l) => address(l.from)).sort((a, b) => a - b);
  const from = numbers(await column('from'));
  check(JSON.stringify(from) === JSON.stringify(fromAsJson),
    'a click on From sorts by address', `${from.join(' ')} vs ${fromAsJson.join(' ')}`);
  check((await sortState('from')) === 'ascending' && (await sortState('messages')) === null,
    'only the sorted column is marked');

  // Links without a delay go last, whichever way the delays are sorted.
  for (const way of ['descending', 'ascending']) {
    await tab.click('table#links th[data-key="delay"]');
    const delays = await column('delay');
    const known = delays.filter((d) => d !== '').map(Number);
    const firstUnknown = delays.indexOf('');
    check((await sortState('delay')) === way && isSorted(known, way === 'ascending') &&
      (firstUnknown < 0 || delays.slice(firstUnknown).every((d) => d === '')),
    `delays sort ${way}, the unknown last`, delays.join(' '));
  }

  // The address filter keeps the links of the address typed, that address and no other:
  // 250/1 is not 250/12, and 250/007 is 250/7 as bag headers print it.
  const linksOf = (text) => links.filter((l) => l.from === text || l.to === text).length;
  const wanted = linksOf('251/10');
  await tab.fill('#link-filter', '251/10');
  const visible = (await column('from')).length;
  check(visible === wanted && visible > 0, `typing 251/10 shows its ${wanted} links`, `${visible} shown`);
  check((await tab.textContent('#links-shown')) === `${wanted} of ${links.length} links`,
    'the count of links shown is said');
  const shownEnds = async () => {
    const from = await column('from');
    const to = await column('to');
    return from.map((f, i) => [Number(f), Number(to[i])]);
  };
  check(linksOf('250/12') > 0, 'the sample node has links of 250/12 beside those of 250/1');
  for (const [typed, node] of [['250/1', '250/1'], ['250/007', '250/7'], [' 250/12 ', '250/12']]) {
    await tab.fill('#link-filter', typed);
    const ends = await shownEnds();
    const value = address(node);
    check(ends.length === linksOf(node) && ends.every(([f, t]) => f === value || t === value),
      `typing "${typed}" shows the ${linksOf(node)} links of ${node} alone`, JSON.stringify(ends));
  }
  await tab.fill('#link-filter', '251');
  const ofNet = links.filter((l) => l.from.startsWith('251/') || l.to.startsWith('251/')).length;
  check((await column('from')).length === ofNet, `typing a net shows the ${ofNet} links of its nodes`);
  await tab.fill('#link-filter', '');
  check((await column('from')).length === links.length, 'clearing the filter shows them all');

  // The links that the history knows carry its trend picture, in a column of their own.
  const historyKeys = new Set(json.history.links.map((l) => `${l.from}-${l.to}`));
  const trends = await tab.evaluate(() => {
    const table = document.getElementById('links');
    const index = [...table.tHead.rows[0].cells].findIndex((th) => th.dataset.key === 'trend');
    return [...table.tBodies[0].rows].map((row) => ({
      link: `${row.cells[0].textContent.replace('this node', '')}-${row.cells[1].textContent.replace('this node', '')}`,
      spark: index >= 0 && row.cells[index].querySelector('svg.spark') !== null,
    }));
  });
  const trendsRight = trends.every((t) => t.spark === historyKeys.has(t.link));
  check(trends.length === links.length && trends.some((t) => t.spark) && trendsRight,
    'the links of the history have their trend picture in the links table',
    JSON.stringify(trends));
  // A click on a row of the links table shows that link's weeks (one of the history's that is
  // not the busiest, which is shown at first).
  const firstShown = await tab.getAttribute('#history-chart svg', 'data-link');
  const rowIndex = trends.findIndex((t) => t.spark && !t.link.startsWith(json.history.busiest[0].from + '-'));
  const busyRow = tab.locator('table#links tbody tr').nth(rowIndex);
  await busyRow.click();
  const chosen = await tab.getAttribute('#history-chart svg', 'data-link');
  const rowKey = await busyRow.evaluate((row) => `${row.cells[0].dataset.value}-${row.cells[1].dataset.value}`);
  check(rowIndex >= 0 && chosen === rowKey && chosen !== firstShown,
    `a click on a row of the links table charts its link (${firstShown} then ${chosen})`);

  await tab.click('table#links th[data-key="messages"]');  // back to the busiest first
  const shot = await tab.screenshot({ fullPage: true });
  if (keepScreenshot) fs.writeFileSync(keepScreenshot, shot);
  const png = decodePng(shot);
  const { ink, colours } = inkOf(png);
  check(png.width === 1280 && png.height > 1500, `the screenshot shows the whole page (${png.width} x ${png.height})`);
  check(ink > 0.05 && colours > 50,
    `the screenshot is not blank (${(ink * 100).toFixed(1)}% ink, ${colours} colours)`);

  // On a phone, 390 px wide: the page is no wider than the screen, no address is broken
  // across lines, the search box stays in its card, the last column of every table can be
  // scrolled to, and the graph zooms.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 },
    deviceScaleFactor: 1, isMobile: true, hasTouch: true });
  const small = await phone.newPage();
  const smallErrors = [];
  small.on('pageerror', (error) => smallErrors.push(String(error)));
  await small.goto(`file://${page}`, { waitUntil: 'load' });
  const layout = await small.evaluate(() => {
    // Broken: a piece of its text stands below the first piece's line.
    const broken = [...document.querySelectorAll('.addr')].filter((e) => {
      if (e.offsetParent === null) return false;
      const range = document.createRange();
      range.selectNodeContents(e);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      return rects.some((r) => r.top >= rects[0].bottom - 1);
    }).map((e) => e.textContent);
    // Nor an entry of a route, which breaks only between entries.
    for (const cell of document.querySelectorAll('td.route')) {
      if (cell.offsetParent === null) continue;
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const entry of node.textContent.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(node, entry.index);
          range.setEnd(node, entry.index + entry[0].length);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          if (rects.some((r) => r.top >= rects[0].bottom - 1)) broken.push(entry[0]);
        }
      }
    }
    const input = document.getElementById('link-filter').getBoundingClientRect();
    const card = document.getElementById('links-section').getBoundingClientRect();
    const unreachable = [];
    for (const table of document.querySelectorAll('main table')) {
      if (table.offsetParent === null) continue;
      let box = table.parentElement;
      while (box && getComputedStyle(box).overflowX === 'visible') box = box.parentElement;
      if (box) box.scrollLeft = box.scrollWidth;
      const cells = table.tHead ? table.tHead.rows[0].cells : table.rows[0].cells;
      const last = cells[cells.length - 1].getBoundingClientRect();
      if (last.right > window.innerWidth + 1 || last.left < 0) {
        unreachable.push(`${table.id || table.closest('section').id}: ${Math.round(last.right)}`);
      }
      if (box) box.scrollLeft = 0;
    }
    return {
      width: document.documentElement.scrollWidth,
      broken,
      inCard: input.left >= card.left && input.right <= card.right && input.width >= 150,
      unreachable,
    };
  });
  check(layout.width <= 390, `at 390 px the page is no wider than the screen (${layout.width} px)`);
  check(layout.broken.length === 0, 'at 390 px no address or route entry is broken across lines',
    layout.broken.join(', '));
  check(layout.inCard, 'at 390 px the search box stays inside its card');
  check(layout.unreachable.length === 0, 'at 390 px the last column of every table can be reached',
    layout.unreachable.join(', '));
  const graphWidth = () => small.evaluate(() => {
    const box = document.querySelector('#graph .graph');
    return { svg: box.querySelector('svg').getBoundingClientRect().width, box: box.clientWidth,
      scrolls: box.scrollWidth > box.clientWidth };
  });
  const fitted = await graphWidth();
  await small.click('#graph .zoom button[data-zoom="in"]');
  await small.click('#graph .zoom button[data-zoom="in"]');
  const zoomed = await graphWidth();
  await small.click('#graph .zoom button[data-zoom="fit"]');
  const again = await graphWidth();
  check(fitted.svg <= fitted.box + 1 && Math.abs(zoomed.svg - fitted.box * 2.25) < 2 && zoomed.scrolls &&
    Math.abs(again.svg - fitted.svg) < 1,
  `at 390 px the graph fits, zooms in twice by 1.5 to be scrolled, and fits again (${Math.round(fitted.svg)}, ` +
    `${Math.round(zoomed.svg)}, ${Math.round(again.svg)} px)`);
  check(smallErrors.length === 0, 'at 390 px the page script runs without an error', smallErrors.join(' '));
  const phoneShot = await small.screenshot({ fullPage: true });
  if (keepPhoneShot) fs.writeFileSync(keepPhoneShot, phoneShot);
  await phone.close();

  // A year of a busy node's history.
  const benchProgram = path.join(binDir, '..', 'bench', 'zem-bench');
  const year = path.join(work, 'year.db');
  execFileSync(benchProgram, ['history-year', year, '2000'], { stdio: 'ignore' });
  const yearPage = path.join(work, 'year.html');
  const mapStart = Date.now();
  const yearJson = JSON.parse(execFileSync(path.join(binDir, 'zemtrack-map'),
    ['--own', '250/7', '--json', '--history', year, '--html', yearPage],
    { env, encoding: 'utf8', maxBuffer: 64 << 20 }));
  const mapSeconds = (Date.now() - mapStart) / 1000;
  const history = yearJson.history;
  check(history.routesKept === 2000 * 364 && history.weeks.length === 52,
    `the year holds 728,000 route lines over 52 weeks (${history.routesKept}, ${history.weeks.length})`);
  if (mapTiming) {
    check(mapSeconds < 10, `the year's page and JSON are made within seconds (${mapSeconds.toFixed(2)} s)`);
  }

  const yearTab = await context.newPage();
  const yearErrors = [];
  yearTab.on('pageerror', (error) => yearErrors.push(String(error)));
  const yearFetched = [];
  yearTab.on('request', (request) => {
    if (!request.url().startsWith('file://')) yearFetched.push(request.url());
  });
  const loadStart = Date.now();
  await yearTab.goto(`file://${yearPage}`, { waitUntil: 'load' });
  const loadSeconds = (Date.now() - loadStart) / 1000;
  const painted = await yearTab.evaluate(() => {
    const [entry] = performance.getEntriesByType('navigation');
    return entry ? entry.loadEventEnd : -1;
  });
  check(loadSeconds < 1 && painted >= 0 && painted < 1000,
    `the year's page loads within a second (${loadSeconds.toFixed(2)} s, load event at ${Math.round(painted)} ms)`);
  check(yearErrors.length === 0 && yearFetched.length === 0, 'the year\'s page runs its script and fetches nothing',
    yearErrors.concat(yearFetched).join(' '));

  const historyRows = await yearTab.locator('table#history-links tbody tr').count();
  const sparks = await yearTab.locator('table#history-links tbody tr td.trend svg.spark path.bars').count();
  check(historyRows === history.links.length && sparks === historyRows,
    `one row with its trend picture per link of the history (${historyRows} rows, ${sparks} pictures, ${history.links.length} links)`);
  const keyOf = (from, to) => {
    const number = (text) => { const [net, nodeNo] = text.split('/').map(Number); return net * 65536 + nodeNo; };
    return `${number(from)}-${number(to)}`;
  };
  const busiest = history.busiest[0];
  const chart = () => yearTab.evaluate(() => {
    const svg = document.querySelector('#history-chart svg');
    if (!svg) return null;
    const points = [...svg.querySelectorAll('circle.point')].map((c) => Number(c.getAttribute('cy')));
    return {
      link: svg.getAttribute('data-link'),
      bands: svg.querySelectorAll('polygon.band').length,
      medians: svg.querySelectorAll('polyline.median').length,
      points,
      days: svg.querySelectorAll('rect.day').length,
      title: document.getElementById('history-chart-title').textContent,
    };
  });
  let drawn = await chart();
  check(drawn && drawn.link === keyOf(busiest.from, busiest.to) && drawn.bands >= 1 &&
    drawn.medians >= 1 && drawn.points.length === 52 && drawn.days > 300,
  'the chart of the busiest link is drawn at first: its band, its median line, 52 weeks and the days',
  JSON.stringify(drawn && { ...drawn, points: drawn.points.length }));

  // 251/10 -> 250/7 gets slower over the year: its median line rises (y falls) to the right.
  await yearTab.click('table#history-links tbody tr[data-link="' + keyOf('251/10', '250/7') + '"]');
  drawn = await chart();
  const firstWeeks = drawn.points.slice(0, 4).reduce((a, b) => a + b, 0) / 4;
  const lastWeeks = drawn.points.slice(-4).reduce((a, b) => a + b, 0) / 4;
  check(drawn.link === keyOf('251/10', '250/7') && drawn.title.includes('251/10 \u2192 250/7') &&
    lastWeeks < firstWeeks - 20,
  `a click on a link charts it: 251/10 -> 250/7 gets slower (${firstWeeks.toFixed(0)} to ${lastWeeks.toFixed(0)})`);
  const chosenRows = await yearTab.locator('table#history-links tbody tr.chosen').count();
  check(chosenRows === 1, 'the link charted is marked in the table');

  // 250/12 stops in the autumn: its last weeks have no point.
  const stopped = history.links.find((l) => l.from === '250/12' && l.to === '250/7');
  check(stopped && stopped.perWeek.slice(-8).every((w) => w.messages === 0) &&
    stopped.lastSeen < history.lastDay, `the uplink that stopped is seen last on ${stopped && stopped.lastSeen}`);

  await yearTab.click('table#history-destinations tbody tr[data-destination="0"]');
  drawn = await chart();
  check(drawn.link === 'to-0' && drawn.title.includes(history.destinations[0].destination) && drawn.points.length === 52,
    `a click on a destination charts the time its mail took to reach this node (${drawn.title})`);

  // The sample page's graph: a click on a node charts its busiest link and lists its links.
  await tab.bringToFront();
  await tab.click('#graph svg g.node:has(title:text-is("250/1"))');
  const afterNode = await tab.evaluate(() => ({
    link: document.querySelector('#history-chart svg').getAttribute('data-link'),
    shown: [...document.querySelectorAll('#history-links tbody tr')].filter((r) => !r.hidden)
      .map((r) => r.cells[0].textContent + ' ' + r.cells[1].textContent),
  }));
  const of250 = json.history.links.filter((l) => l.from === '250/1' || l.to === '250/1');
  const best = of250.reduce((a, b) => (b.messages > a.messages ? b : a));
  check(afterNode.link === keyOf(best.from, best.to) && afterNode.shown.length === of250.length &&
    afterNode.shown.every((text) => text.includes('250/1')),
  `a click on the graph's node 250/1 charts its busiest link and lists its ${of250.length} links`,
  JSON.stringify(afterNode));
  // ... and the links table shows the links of 250/1 alone.
  const tableEnds = await shownEnds();
  check((await tab.inputValue('#link-filter')) === '250/1' && tableEnds.length === linksOf('250/1') &&
    tableEnds.every(([f, t]) => f === address('250/1') || t === address('250/1')),
  `the click on 250/1 in the graph filters the links table to its ${linksOf('250/1')} links`,
  JSON.stringify(tableEnds));
  await tab.fill('#link-filter', '');

  await yearTab.bringToFront();
  await yearTab.click('table#history-links tbody tr[data-link="' + keyOf(busiest.from, busiest.to) + '"]');
  const section = yearTab.locator('#history');
  const historyShot = await section.screenshot();
  if (keepHistoryShot) fs.writeFileSync(keepHistoryShot, historyShot);
  const historyPng = decodePng(historyShot);
  const historyInk = inkOf(historyPng);
  check(historyPng.height > 1000 && historyInk.ink > 0.05 && historyInk.colours > 50,
    `the history section's screenshot is not blank (${historyPng.width} x ${historyPng.height}, ${(historyInk.ink * 100).toFixed(1)}% ink)`);
} catch (error) {
  failed++;
  console.log(`FAILED: ${error.stack || error}`);
} finally {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
