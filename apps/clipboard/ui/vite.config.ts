// Build of the window's page: one module script, one style sheet and the icon, all content-hashed.
/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

export default defineConfig({
  // Preact's automatic JSX runtime through Vite's own transform: no Babel pass and no dev tools.
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  // The program serves the files from its own origin root.
  base: '/',
  server: { port: 1437, strictPort: true },
  build: {
    target: 'es2022',
    // Keep the icon a real file: the empty state shows it by URL, not as inline data.
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
