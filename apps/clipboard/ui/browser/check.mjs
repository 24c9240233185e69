// Checks the release build in Debian's Chromium under the program's content policy, with the bridge
// stand-in injected, and writes 320x480 screenshots of the main states.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, parseArgs, serveDist, standInScript } from './harness.mjs';

const args = parseArgs(process.argv.slice(2));
mkdirSync(args.screenshots, { recursive: true });
const failures = [];
let current = '';

function check(condition, what) {
  if (!condition) failures.push(`${current}: ${what}`);
}

async function shot(page, name) {
  await page.screenshot({ path: join(args.screenshots, `${name}.png`) });
}

async function step(name, run) {
  current = name;
  const before = failures.length;
  try {
    await run();
  } catch (error) {
    failures.push(`${name}: ${error.stack ?? error}`);
  }
  console.log(`${failures.length === before ? 'ok  ' : 'FAIL'} ${name}`);
}

async function settled(opened) {
  const { page, problems } = opened;
  const violations = await page.evaluate(() => window.__cspViolations);
  check(violations.length === 0, `content policy violations: ${violations.join(', ')}`);
  check(problems.length === 0, `problems: ${problems.join(' | ')}`);
  await page.close();
}

// The release files themselves: no stand-in, no inline script, module script with crossorigin.
await step('release files', async () => {
  const html = readFileSync(join(args.dist, 'index.html'), 'utf8');
  check(/<html lang="en">/.test(html), 'document language');
  check(/<title>Clipboard<\/title>/.test(html), 'title');
  check(
    /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/.test(html),
    'module script tag',
  );
  check(!/<script(?![^>]*\bsrc=)[^>]*>/.test(html), 'no inline script');
  check(/<div id="root"><\/div>/.test(html), 'empty root');
  const assets = readdirSync(join(args.dist, 'assets'));
  const script = assets.filter((f) => f.endsWith('.js'));
  check(script.length === 1, `one script, found ${script.join(', ')}`);
  const js = readFileSync(join(args.dist, 'assets', script[0]), 'utf8');
  for (const marker of ['createStandIn', 'sampleEntries', 'Quarterly numbers', '__bwStandIn']) {
    check(!js.includes(marker), `release script contains the stand-in (${marker})`);
  }
  check(!/\beval\(|new Function\(/.test(js), 'release script uses eval');
  check(
    assets.some((f) => /^clipboard-512-[\w-]+\.png$/.test(f)),
    'icon asset',
  );
  check(js.length <= 40 * 1024, `release script is ${js.length} bytes`);
});

const bundle = await standInScript();
const server = await serveDist(args.dist);
const browser = await launchBrowser();
const { context } = browser;

try {
  await step('empty state', async () => {
    const opened = await openPage(context, server.url, bundle, { entries: [] });
    const { page } = opened;
    await page.waitForFunction(() => window.__bwStandIn.calls.some((c) => c.name === 'list_clipboard'));
    await page.waitForSelector('.empty-text');
    check((await page.textContent('.empty-text')) === 'Nothing copied yet.', 'empty text');
    check((await page.$('.tabs')) === null, 'tabs hidden');
    const icon = await page.$eval('.empty img', (img) => ({ w: img.naturalWidth, shown: img.width }));
    check(icon.w === 512 && icon.shown === 56, `icon ${JSON.stringify(icon)}`);
    const ops = await page.evaluate(() => window.__bwStandIn.windowOps);
    check(JSON.stringify(ops) === '["show","setFocus"]', `window revealed once, then focused: ${ops}`);
    check(await page.evaluate(() => document.activeElement?.matches('.search input')), 'search field focused');
    await shot(page, '1-empty');
    await page.keyboard.type(' ');
    await page.waitForFunction(() => document.querySelector('.empty-text')?.textContent === 'No matches.');
    check((await page.$('.tabs')) === null, 'tabs stay hidden for a blank query');
    await settled(opened);
  });

  await step('list with all kinds', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    await page.waitForFunction(() => document.querySelector('.thumb img')?.complete);
    const headings = await page.$$eval('.set-section', (els) => els.map((e) => e.textContent));
    check(JSON.stringify(headings) === '["Pinned","Recent"]', `headings ${headings}`);
    const thumb = await page.$eval('.thumb img', (img) => img.naturalWidth);
    check(thumb > 0, 'thumbnail from a data URL shows');
    const badges = await page.$$eval('.fpill .b', (els) =>
      els.map((e) => [e.textContent, getComputedStyle(e).backgroundColor]),
    );
    check(badges[0]?.[0] === 'PDF' && badges[0]?.[1] === 'rgb(224, 82, 77)', `pdf badge ${JSON.stringify(badges[0])}`);
    check((await page.textContent('.nfiles')) === '2 FILES', 'file count');
    const shell = await page.$eval('.window-shell', (el) => getComputedStyle(el).borderRadius);
    check(shell === '14px', `shell radius ${shell}`);
    await shot(page, '2-list');

    // A click copies and shows the pill for a second.
    await page.click('.item >> nth=1');
    await page.waitForSelector('.copied-pill');
    check((await page.textContent('.copied-pill'))?.trim() === 'Copied', 'copied pill');
    await page.waitForSelector('.copied-pill', { state: 'detached', timeout: 3000 });
    await settled(opened);
  });

  await step('selection and action bar', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    await page.click('.item >> nth=2', { modifiers: ['Control'] });
    await page.click('.item >> nth=0');
    await page.waitForSelector('.actionbar');
    check((await page.textContent('.count')) === '2 selected', 'count');
    check((await page.$$('.check')).length === (await page.$$('.item')).length, 'tick boxes on every row');
    await page.mouse.move(5, 5);
    await shot(page, '3-selection');
    await page.click('.abtn.primary');
    await page.waitForSelector('.actionbar', { state: 'detached' });
    const call = await page.evaluate(() => window.__bwStandIn.calls.find((c) => c.name === 'copy_many'));
    const ids = await page.evaluate(() => [...document.querySelectorAll('.item')].map((e) => Number(e.dataset.id)));
    check(call && call.args.ids.length === 2, `copy_many ${JSON.stringify(call)}`);
    void ids;
    await settled(opened);
  });

  await step('row menu', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    const row = page.locator('.item').nth(1);
    await row.hover();
    await row.locator('.kebab').click();
    await page.waitForSelector('.row-menu');
    const place = await page.evaluate(() => {
      const menu = document.querySelector('.row-menu').getBoundingClientRect();
      const item = document.querySelector('.row-menu').closest('.item').getBoundingClientRect();
      return { top: menu.top - item.top, right: item.right - menu.right };
    });
    check(Math.round(place.top) === 38 && Math.round(place.right) === 7, `menu placement ${JSON.stringify(place)}`);
    const labels = await page.$$eval('.row-menu [role=menuitem]', (els) => els.map((e) => e.textContent));
    check(JSON.stringify(labels) === '["Pin","Remove"]', `menu items ${labels}`);
    await shot(page, '4-row-menu');
    await page.click('.row-menu [role=menuitem] >> text=Pin');
    await page.waitForFunction(
      () =>
        document.querySelectorAll('.set-section').length === 2 &&
        document.querySelectorAll('.item')[1]?.textContent.includes('report-final'),
    );
    await settled(opened);
  });

  await step('settings and recorder', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.click('[aria-label=Settings]');
    await page.waitForFunction(() => document.querySelectorAll('.keycap').length === 3);
    const caps = await page.$$eval('.keycap', (els) => els.map((e) => e.textContent));
    check(JSON.stringify(caps) === '["CmdOrCtrl","Shift","V"]', `caps ${caps}`);
    check((await page.$$('.set-row')).length === 2, 'two setting rows on Linux');
    const asked = await page.evaluate(() => window.__bwStandIn.calls.map((c) => c.name));
    check(!asked.includes('get_instant_capture'), 'instant capture never asked');
    await shot(page, '5-settings');
    await page.click('.recorder');
    check((await page.textContent('.recorder')) === 'Press keys\u2026', 'capturing text');
    await page.keyboard.press('Tab');
    check(
      await page.evaluate(() => document.activeElement?.classList.contains('recorder')),
      'Tab does not move focus while capturing',
    );
    await page.keyboard.press('Control+Shift+KeyK');
    await page.waitForFunction(
      () => [...document.querySelectorAll('.keycap')].map((e) => e.textContent).join('+') === 'Control+Shift+K',
    );
    const saved = await page.evaluate(() =>
      window.__bwStandIn.calls.filter((c) => c.name === 'set_shortcut').map((c) => c.args.accelerator),
    );
    check(JSON.stringify(saved) === '["Control+Shift+K"]', `saved ${saved}`);
    await settled(opened);
  });

  await step('clear confirmation', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.click('[aria-label=Settings]');
    await page.click('.set-row .btn-danger');
    await page.waitForSelector('.modal-card');
    check(
      (await page.textContent('.modal-text')) ===
        'Clear all clipboard history? Pinned items are kept. This can\u2019t be undone.',
      'text',
    );
    await shot(page, '6-confirm');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.search input');
    const calls = await page.evaluate(() => window.__bwStandIn.calls.map((c) => c.name));
    check(!calls.includes('clear_history'), 'Escape does not clear');
    await settled(opened);
  });

  await step('error notices and the log', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    await page.evaluate(() => {
      window.__bwStandIn.failNext('list_clipboard', 'daemon unavailable: connection refused');
      window.__bwStandIn.emit('clipboard://changed');
      window.__bwStandIn.emit('bw-error', 'disk full');
      window.__bwStandIn.emit('bw-error', 'Cannot read handlerId of undefined');
    });
    await page.waitForFunction(() => document.querySelectorAll('.notice').length === 2);
    const shown = await page.$$eval('.notice', (els) => els.map((e) => [e.textContent, e.title]));
    check(
      JSON.stringify(shown) === '[["disk full","Dismiss"],["daemon unavailable: connection refused","Dismiss"]]',
      `notices ${JSON.stringify(shown)}`,
    );
    const logged = await page.evaluate(() =>
      window.__bwStandIn.calls.filter((c) => c.name === 'log_client').map((c) => c.args),
    );
    check(
      JSON.stringify(logged) ===
        JSON.stringify([
          { level: 'error', message: '[main] unhandled rejection: daemon unavailable: connection refused' },
        ]),
      `log_client ${JSON.stringify(logged)}`,
    );
    check((await page.$$('.item')).length === 6, 'the list stays as it was');
    await shot(page, '7-notice');
    await page.click('.notice >> nth=0');
    check((await page.$$('.notice')).length === 1, 'a click dismisses');
    // The browser's own report of the failure is suppressed; only the page's console line remains.
    opened.problems.splice(
      0,
      opened.problems.length,
      ...opened.problems.filter((p) => !p.includes('daemon unavailable')),
    );
    await settled(opened);
  });

  await step('a window that cannot be shown is reported', async () => {
    const opened = await openPage(context, server.url, bundle, {
      initExtra: () => window.__bwStandIn.failNext('window.show', 'the window could not be shown'),
    });
    const { page } = opened;
    await page.waitForSelector('.notice');
    check((await page.textContent('.notice')) === 'the window could not be shown', 'notice text');
    const ops = await page.evaluate(() => window.__bwStandIn.windowOps);
    check(JSON.stringify(ops) === '["show"]', `no focus after a failed show: ${ops}`);
    const logged = await page.evaluate(() =>
      window.__bwStandIn.calls.filter((c) => c.name === 'log_client').map((c) => c.args.message),
    );
    check(JSON.stringify(logged) === '["[main] unhandled rejection: the window could not be shown"]', `log ${logged}`);
    opened.problems.splice(
      0,
      opened.problems.length,
      ...opened.problems.filter((p) => !p.includes('could not be shown')),
    );
    await settled(opened);
  });

  await step('row menu near the bottom stays inside the list', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    await page.$eval('.list', (el) => (el.scrollTop = el.scrollHeight));
    const row = page.locator('.item').last();
    await row.hover();
    await row.locator('.kebab').click();
    await page.waitForSelector('.row-menu');
    const fit = await page.evaluate(() => {
      const menu = document.querySelector('.row-menu').getBoundingClientRect();
      const list = document.querySelector('.list').getBoundingClientRect();
      return { menuBottom: menu.bottom, listBottom: list.bottom, menuTop: menu.top, listTop: list.top };
    });
    check(
      fit.menuBottom <= fit.listBottom && fit.menuTop >= fit.listTop,
      `menu inside the list ${JSON.stringify(fit)}`,
    );
    await shot(page, '8-menu-bottom');
    await settled(opened);
  });

  await step('long list draws only what is in view', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => ({
      id: 1000 - i,
      seq: 1000 - i,
      kind: i % 3 === 0 ? 'files' : 'text',
      text: `entry ${i}`,
      file_paths: i % 3 === 0 ? [`/tmp/file-${i}.txt`] : undefined,
      created_at: 0,
      pinned: i < 3,
    })).map((e) => JSON.parse(JSON.stringify(e)));
    const opened = await openPage(context, server.url, bundle, { entries: many });
    const { page } = opened;
    await page.waitForSelector('.item');
    const drawn = await page.$$eval('.item', (els) => els.length);
    check(drawn > 5 && drawn < 60, `rows drawn: ${drawn}`);
    // Keyboard focus walks rows in order far beyond the first screen.
    await page.focus('.item');
    for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
    const focused = await page.evaluate(
      () => document.activeElement?.closest('.item')?.textContent ?? document.activeElement?.className,
    );
    check(/entry 4[0-9]|file-4[0-9]|entry 3[0-9]|file-3[0-9]/.test(focused ?? ''), `focus after 60 tabs: ${focused}`);
    const scroller = await page.$eval('.list', (el) => el.scrollTop);
    check(scroller > 1000, `list scrolled with focus: ${scroller}`);
    await page.evaluate(() => window.__bwStandIn.calls.splice(0));
    if (await page.evaluate(() => document.activeElement?.classList.contains('kebab')))
      await page.keyboard.press('Shift+Tab');
    const target = await page.evaluate(() =>
      document.activeElement?.classList.contains('item') ? Number(document.activeElement.dataset.id) : null,
    );
    if (target !== null) {
      // The focused row stays drawn (and focused) when the list scrolls far away from it.
      await page.$eval('.list', (el) => {
        el.scrollTop = el.scrollHeight;
      });
      await page.waitForFunction(() => document.querySelector('.item[data-id="1"]'));
      const kept = await page.evaluate((id) => document.activeElement?.dataset.id === String(id), target);
      check(kept, 'focus survives scrolling away');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__bwStandIn.calls.some((c) => c.name === 'copy_entry'));
      const copy = await page.evaluate(() => window.__bwStandIn.calls.find((c) => c.name === 'copy_entry').args.id);
      check(copy === target, `Enter copied ${copy}, focused ${target}`);
      // The copy moves the entry up the list; its row keeps the keyboard focus.
      await page.waitForFunction(() => window.__bwStandIn.calls.some((c) => c.name === 'list_clipboard'));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const still = await page.evaluate(() => ({
        id: document.activeElement?.dataset.id,
        top: document.activeElement?.closest('.vitem')?.offsetTop,
      }));
      check(still.id === String(target) && still.top < 600, `focus after the row moved: ${JSON.stringify(still)}`);
    } else {
      check(false, `focus is on a row: ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
    }
    const total = await page.$eval('.list', (el) => el.scrollHeight);
    check(total > 50000, `scroll height covers every row: ${total}`);
    await settled(opened);
  });

  await step('a row keeps keyboard focus when a copy moves it up', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    await page.focus('.item >> nth=5');
    const id = await page.evaluate(() => document.activeElement.dataset.id);
    await page.keyboard.press('Enter');
    await page.waitForFunction((moved) => document.querySelectorAll('.item')[1]?.dataset.id === moved, id);
    const still = await page.evaluate(() => document.activeElement?.dataset.id);
    check(still === id, `focused ${still}, expected ${id}`);
    await settled(opened);
  });

  await step('reduced motion switches transitions off', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    const normal = await page.$eval('.hbtn', (el) => getComputedStyle(el).transitionDuration);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const reduced = await page.$$eval('.hbtn, .item, .search, .tab', (els) =>
      els.map((el) => getComputedStyle(el).transitionDuration),
    );
    check(normal.startsWith('0.12s'), `normal transition ${normal}`);
    check(
      reduced.every((d) => /^0s(, 0s)*$/.test(d)),
      `reduced transitions ${reduced}`,
    );
    await settled(opened);
  });

  await step('content policy blocks foreign scripts', async () => {
    const opened = await openPage(context, server.url, bundle);
    const { page } = opened;
    await page.waitForSelector('.item');
    const blocked = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const s = document.createElement('script');
          s.src = 'http://127.0.0.2:9/evil.js';
          document.addEventListener('securitypolicyviolation', () => resolve(true), { once: true });
          s.onload = () => resolve(false);
          document.head.append(s);
          setTimeout(() => resolve(false), 3000);
        }),
    );
    check(blocked, 'a script from elsewhere is refused');
    await page.close();
  });
} finally {
  await browser.close();
  await server.close();
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`browser check passed; screenshots in ${args.screenshots}`);
