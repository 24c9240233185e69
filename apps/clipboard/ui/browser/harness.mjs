// Shared pieces of the browser check and the benchmark: the stand-in bundle, a static server that sends
// the program's content policy, and Debian's Chromium driven by playwright-core.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

export const UI_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

export function parseArgs(argv) {
  const args = { dist: join(UI_DIR, 'dist'), screenshots: join(UI_DIR, '..', '..', '..', 'build', 'ui-screenshots') };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--dist') args.dist = resolve(argv[++i]);
    else if (argv[i] === '--screenshots') args.screenshots = resolve(argv[++i]);
  }
  return args;
}

/** Bundles the stand-in bridge into one classic script and returns its text. */
export async function standInScript() {
  const out = mkdtempSync(join(tmpdir(), 'bw-standin-'));
  try {
    await build({
      configFile: false,
      logLevel: 'warn',
      root: UI_DIR,
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: false,
        lib: {
          entry: join(UI_DIR, 'browser', 'standin_entry.ts'),
          formats: ['iife'],
          name: 'BwStandInBundle',
          fileName: () => 'standin.js',
        },
      },
    });
    return readFileSync(join(out, 'standin.js'), 'utf8');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** Serves the built files on 127.0.0.1 with the release content policy on every answer. */
export async function serveDist(dist) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Security-Policy': CSP });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

/** Debian's Chromium, headless, with a fresh profile that is removed on close. */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'bw-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 320, height: 480 },
    deviceScaleFactor: 1,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens the page with the stand-in installed as window.__bw, holding the given entries. */
export async function openPage(context, url, bundle, { entries = 'sample', initExtra } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    // The browser asks for a site icon the page does not have.
    if (msg.type() === 'error' && !msg.location().url.endsWith('/favicon.ico')) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript({ content: bundle });
  await page.addInitScript((entrySet) => {
    const { createStandIn, sampleEntries } = globalThis.BwStandIn;
    const list = entrySet === 'sample' ? sampleEntries() : entrySet;
    const { host, control } = createStandIn(list);
    window.__bw = host;
    window.__bwStandIn = control;
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  }, entries);
  if (initExtra) await page.addInitScript(initExtra);
  await page.goto(url);
  return { page, problems };
}
