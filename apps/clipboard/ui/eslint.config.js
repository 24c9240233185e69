// Lint rules of the page: ESLint's and typescript-eslint's strict, type-aware sets, and the rules of hooks.
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Every file of the page is named in snake_case, a component's too (EntryRow lives in entry_row.tsx).
const snakeCase = /^[a-z0-9]+(_[a-z0-9]+)*(\.[a-z0-9]+)+$/;
const names = {
  rules: {
    'snake-case-files': {
      meta: {
        type: 'suggestion',
        schema: [],
        messages: { name: '"{{name}}" is not a snake_case file name (lower-case words joined by "_")' },
      },
      create(context) {
        const name = basename(context.filename);
        return {
          Program(node) {
            if (!snakeCase.test(name)) context.report({ node, messageId: 'name', data: { name } });
          },
        };
      },
    },
  },
};

export default defineConfig(
  { ignores: ['dist/'] },
  { plugins: { names }, rules: { 'names/snake-case-files': 'error' } },
  js.configs.recommended,
  tseslint.configs.strictTypeChecked,
  {
    languageOptions: {
      parserOptions: {
        projectService: true,
        tsconfigRootDir: fileURLToPath(new URL('.', import.meta.url)),
      },
    },
  },
  {
    rules: {
      // Event handlers written as `() => store.select(id)` are the usual Preact form; a shorthand
      // arrow that hands on a void result hides nothing.
      '@typescript-eslint/no-confusing-void-expression': ['error', { ignoreArrowShorthand: true }],
      // With noUncheckedIndexedAccess every index read may be undefined; `!` states what a loop bound
      // (or, in a test, the query just made) already proves. Needless ones still fail
      // no-unnecessary-type-assertion.
      '@typescript-eslint/no-non-null-assertion': 'off',
      // Counts and sizes are written into texts all over the views.
      '@typescript-eslint/restrict-template-expressions': ['error', { allowNumber: true }],
      // A caught value handed on unchanged keeps the program's own failure (a text, often).
      '@typescript-eslint/prefer-promise-reject-errors': ['error', { allowThrowingUnknown: true }],
      // Preact's CSSProperties maps every member of CSSStyleDeclaration, its iterator too, so a
      // style object only looks iterable.
      '@typescript-eslint/no-misused-spread': [
        'error',
        { allow: [{ from: 'package', package: 'preact', name: 'CSSProperties' }] },
      ],
    },
  },
  {
    // The stand-in fails as the program does: with the failure text itself, a plain string.
    files: ['src/bridge/standin.ts'],
    rules: {
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: { globals: globals.browser },
    // The two rules of hooks. The plugin's other rules check code for React's compiler, which
    // Preact does not use; they know hooks by React's imports and misread those of preact/hooks
    // (a ref from useRef is taken for a value that must not change).
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // The browser checks and this file run in Node (their page.evaluate callbacks in Chromium), untyped.
    files: ['**/*.{js,mjs}'],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
