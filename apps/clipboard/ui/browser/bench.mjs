// Prints the page's figures: built file sizes (raw and Brotli), and in Chromium the time to the first
// drawn list, the cost of applying a 1,000-entry answer and of one key stroke with 1,000 rows shown.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { cpus, loadavg } from 'node:os';
import { launchBrowser, openPage, parseArgs, serveDist, standInScript } from './harness.mjs';

const args = parseArgs(process.argv.slice(2));
const RUNS = 15;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function fmt(ms) {
  return `${ms.toFixed(2)} ms`;
}

console.log('Built files (raw / Brotli quality 11):');
let totalRaw = 0;
let totalBr = 0;
for (const file of files(args.dist).sort()) {
  const bytes = readFileSync(file);
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  totalRaw += bytes.length;
  totalBr += br;
  console.log(
    `  ${relative(args.dist, file).padEnd(36)} ${String(bytes.length).padStart(7)} B  ${String(br).padStart(7)} B`,
  );
}
console.log(`  ${'total'.padEnd(36)} ${String(totalRaw).padStart(7)} B  ${String(totalBr).padStart(7)} B`);

function makeEntries(count, idBase, now = Math.floor(Date.now() / 1000)) {
  return Array.from({ length: count }, (_, i) => {
    const id = idBase + count - i;
    const base = { id, seq: id, created_at: now - i * 37, pinned: i % 50 === 0 };
    if (i % 7 === 3) return { ...base, kind: 'image', image_path: `/images/${id}.png`, width: 640, height: 400 };
    if (i % 5 === 1)
      return {
        ...base,
        kind: 'files',
        file_paths: [`/home/me/Documents/file-${id}.pdf`, '/home/me/b.txt'],
        file_sizes: [id * 1000, 10],
      };
    return { ...base, kind: 'text', text: `Clipboard text number ${id} with a few more words to fill the line` };
  });
}

// Records when the page and the first row enter the document, and the frame that draws them. The
// stand-in answers pictures with one small constant PNG so that its own drawing is not measured.
function firstListProbe() {
  window.__bwStandIn.imageUrl = () =>
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  window.__t = {};
  new MutationObserver((_, observer) => {
    const t = window.__t;
    if (!t.shellIn && document.querySelector('.window-shell')) {
      t.shellIn = performance.now();
      requestAnimationFrame(() => (t.shellFrame = performance.now()));
    }
    if (!t.listIn && document.querySelector('.item')) {
      t.listIn = performance.now();
      observer.disconnect();
      requestAnimationFrame(() => (t.listFrame = performance.now()));
    }
  }).observe(document, { childList: true, subtree: true });
}

const bundle = await standInScript();
const server = await serveDist(args.dist);
const browser = await launchBrowser();
try {
  const runs = [];
  for (let run = 0; run < 7; run++) {
    const { page } = await openPage(browser.context, server.url, bundle, {
      entries: makeEntries(100, 0),
      initExtra: firstListProbe,
    });
    await page.waitForFunction(() => window.__t.listFrame > 0);
    runs.push(await page.evaluate(() => window.__t));
    await page.close();
  }
  // The floor under these figures: the same navigation to a page whose module script only adds one element.
  const floorDir = mkdtempSync(join(tmpdir(), 'bw-floor-'));
  writeFileSync(
    join(floorDir, 'index.html'),
    '<!doctype html><html><head><script type="module" src="/floor.js"></script></head><body></body></html>',
  );
  writeFileSync(join(floorDir, 'floor.js'), 'document.body.innerHTML = \'<div class="window-shell"></div>\';');
  const floorServer = await serveDist(floorDir);
  const floors = [];
  for (let run = 0; run < 7; run++) {
    const floorPage = await browser.context.newPage();
    await floorPage.addInitScript(() => {
      window.__t = {};
      new MutationObserver(() => {
        if (!window.__t.shellIn && document.querySelector('.window-shell')) window.__t.shellIn = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await floorPage.goto(floorServer.url);
    await floorPage.waitForFunction(() => window.__t.shellIn > 0);
    floors.push(await floorPage.evaluate(() => window.__t.shellIn));
    await floorPage.close();
  }
  await floorServer.close();
  rmSync(floorDir, { recursive: true, force: true });

  const pick = (name) => median(runs.map((r) => r[name]));
  console.log(
    `\nChromium, 320x480 window, median of runs (load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores):`,
  );
  console.log(
    `  navigation -> page in the document / drawn           ${fmt(pick('shellIn'))} / ${fmt(pick('shellFrame'))}`,
  );
  console.log(
    `  navigation -> 100-entry list in the document / drawn ${fmt(pick('listIn'))} / ${fmt(pick('listFrame'))}  (the first load waits 150 ms by design)`,
  );
  console.log(
    `  first load: page in the document -> rows in it       ${fmt(median(runs.map((r) => r.listIn - r.shellIn)))}`,
  );
  console.log(`  floor: navigation -> one element from a tiny module ${fmt(median(floors))}`);

  const { page } = await openPage(browser.context, server.url, bundle, {
    entries: makeEntries(1000, 0),
    initExtra: firstListProbe,
  });
  await page.waitForSelector('.item');
  const answer = await page.evaluate(
    async ({ runs, a, b }) => {
      const control = window.__bwStandIn;
      const settle = () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      const times = [];
      for (let i = 0; i < runs; i++) {
        control.entries = i % 2 ? a : b;
        const held = control.hold('list_clipboard');
        control.emit('clipboard://changed');
        await settle();
        held.release();
        const t0 = performance.now();
        await settle();
        document.querySelector('.list').getBoundingClientRect();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      return { times, drawn: document.querySelectorAll('.item').length };
    },
    { runs: RUNS, a: makeEntries(1000, 0), b: makeEntries(1000, 5000) },
  );
  console.log(
    `  apply a 1,000-entry answer (script + layout)         ${fmt(median(answer.times))}  (max ${fmt(Math.max(...answer.times))}, ${answer.drawn} rows drawn)`,
  );

  await page.focus('.search input');
  const keys = await page.evaluate(async (runs) => {
    const input = document.querySelector('.search input');
    const settle = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', code: 'KeyX', bubbles: true }));
      input.value = i % 2 ? '' : 'x';
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: 'x', inputType: 'insertText' }));
      await settle();
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return { times, drawn: document.querySelectorAll('.item').length };
  }, RUNS);
  console.log(
    `  one key stroke, 1,000 entries shown                  ${fmt(median(keys.times))}  (max ${fmt(Math.max(...keys.times))}, ${keys.drawn} rows drawn)`,
  );

  const scroll = await page.evaluate(async () => {
    const list = document.querySelector('.list');
    const times = [];
    for (let i = 1; i <= 20; i++) {
      const t0 = performance.now();
      list.scrollTop = i * 900;
      list.dispatchEvent(new Event('scroll'));
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return times;
  });
  console.log(
    `  scroll by 900 px, 1,000 entries shown                ${fmt(median(scroll))}  (max ${fmt(Math.max(...scroll))})`,
  );
  await page.close();
} finally {
  await browser.close();
  await server.close();
}
