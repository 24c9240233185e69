import { describe, expect, it } from 'vitest';
import { acceleratorFromPress, keyCaps, type KeyPress } from './accelerator';
import { isNoise, messageText } from './errors';
import { baseName, extension, extensionHash, fileBadge, sizeText } from './files';
import { ageText, fileCount, metaLine } from './meta';

describe('meta line', () => {
  const now = 1_765_600_000_000;
  const at = (secondsAgo: number) => now / 1000 - secondsAgo;
  it.each([
    [59, 'now'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86399, '23h'],
    [86400, '1d'],
    [12 * 86400 + 5, '12d'],
    [-30, 'now'],
  ])('%i seconds ago reads %s', (ago, text) => {
    expect(ageText(at(ago), now)).toBe(text);
  });

  it('rounds the current time down to whole seconds', () => {
    expect(ageText(1000, 1_059_999)).toBe('now');
    expect(ageText(1000, 1_060_000)).toBe('1m');
  });

  it('shows the kind alone without a time and joins kind and age with a middle dot', () => {
    expect(metaLine({ kind: 'text', created_at: 0 }, now)).toBe('Text');
    expect(metaLine({ kind: 'image', created_at: at(300) }, now)).toBe('Image \u00b7 5m');
    expect(metaLine({ kind: 'files', file_paths: ['a'], created_at: 0 }, now)).toBe('File');
    expect(metaLine({ kind: 'files', file_paths: ['a', 'b'], created_at: 0 }, now)).toBe('Files');
    // A long list arrives shortened with its true count beside it.
    expect(metaLine({ kind: 'files', file_paths: ['a'], file_count: 600000, created_at: 0 }, now)).toBe('Files');
    expect(fileCount({ file_paths: ['a', 'b'], file_count: 600000 })).toBe(600000);
    expect(fileCount({ file_paths: ['a', 'b'] })).toBe(2);
    expect(metaLine({ kind: 'something-new', created_at: 0 }, now)).toBe('Text');
  });
});

describe('files', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [10485759, '10.0 MB'],
    [10485760, '10 MB'],
    [5 * 1024 ** 3, '5120 MB'],
    [1, '1 B'],
  ])('size %i reads %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['C:\\Users\\me\\Docs\\', 'Docs'],
    ['D:\\Photos\\', 'Photos'],
    ['/home/me/a.txt', 'a.txt'],
    ['plain', 'plain'],
    ['/tmp///', 'tmp'],
  ])('base name of %s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['report.PDF', 'pdf'],
    ['archive.tar.gz', 'gz'],
    ['.gitignore', undefined],
    ['Makefile', undefined],
    ['name.', ''],
    ['C:\\dir.d\\file', undefined],
  ])('extension of %s is %s', (path, ext) => {
    expect(extension(path)).toBe(ext);
  });

  it.each([
    ['report.PDF', 'PDF', '#e0524d'],
    ['photo.jpeg', 'JPEG', '#16a06a'],
    ['notes.markdown', 'MARK', undefined],
    ['setup.exe', 'EXE', '#4d8de0'],
    ['art.psd', 'PSD', '#7a8a5a'],
    ['archive.tar.gz', 'GZ', '#7a7f87'],
  ])('badge of %s', (path, label, colour) => {
    const badge = fileBadge(path, false);
    expect(badge).toMatchObject({ glyph: 'label', label });
    if (colour) expect(badge.colour).toBe(colour);
  });

  it('hashes extensions over UTF-16 code units as unsigned 32-bit values', () => {
    expect(extensionHash('exe')).toBe(100882);
    expect(extensionHash('psd')).toBe(111297);
    expect(extensionHash('verylongextension')).toBeLessThan(2 ** 32);
    expect(extensionHash('verylongextension')).toBeGreaterThanOrEqual(0);
  });

  it('draws folders and dotless names as glyphs', () => {
    expect(fileBadge('D:\\Photos\\', true)).toEqual({ glyph: 'folder', colour: '#5b9bd5' });
    expect(fileBadge('.gitignore', false)).toEqual({ glyph: 'document', colour: '#9aa0a8' });
    expect(fileBadge('README', undefined)).toEqual({ glyph: 'document', colour: '#9aa0a8' });
  });
});

describe('shortcut recorder key naming', () => {
  const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    code,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    [press('K', 'KeyK', { ctrlKey: true, shiftKey: true }), 'Control+Shift+K'],
    [press('1', 'Digit1', { metaKey: true, altKey: true }), 'Super+Alt+1'],
    [press('F5', 'F5', { ctrlKey: true }), 'Control+F5'],
    [press(' ', 'Space', { ctrlKey: true }), 'Control+Space'],
    [press('!', 'Digit1', { shiftKey: true }), 'Shift+1'],
    // Letters by position: an AZERTY "a" sits where QWERTY has Q.
    [press('a', 'KeyQ', { ctrlKey: true }), 'Control+Q'],
    [press('+', 'Equal', { ctrlKey: true, shiftKey: true }), 'Control+Shift+='],
    [press('.', 'NumpadDecimal', { altKey: true }), 'Alt+.'],
    [press('k', 'KeyK', { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }), 'Super+Control+Alt+Shift+K'],
  ])('records %o as %s', (p, text) => {
    expect(acceleratorFromPress(p)).toBe(text);
  });

  it.each([
    ['K alone', press('k', 'KeyK')],
    ['Shift alone', press('Shift', 'ShiftLeft', { shiftKey: true })],
    ['Control+Enter', press('Enter', 'Enter', { ctrlKey: true })],
    ['Control+Tab', press('Tab', 'Tab', { ctrlKey: true })],
    ['AltGraph', press('AltGraph', 'AltRight', { altKey: true })],
    ['keypad plus', press('+', 'NumpadAdd', { ctrlKey: true })],
  ])('%s keeps capturing', (_, p) => {
    expect(acceleratorFromPress(p)).toBeUndefined();
  });

  it('shows accelerators as key caps', () => {
    expect(keyCaps('CmdOrCtrl+Shift+V', false)).toEqual(['CmdOrCtrl', 'Shift', 'V']);
    expect(keyCaps('CmdOrCtrl+Shift+V', true)).toEqual(['\u2318', '\u21e7', 'V']);
    expect(keyCaps('control+alt+k', true)).toEqual(['\u2303', '\u2325', 'K']);
    expect(keyCaps('', false)).toEqual(['\u2026']);
    expect(keyCaps(undefined, false)).toEqual(['\u2026']);
  });
});

describe('error texts', () => {
  it.each([
    ['Cannot read handlerId of undefined', true],
    ['handlerId', true],
    ['x.handlerId)', true],
    ['unknown handlerIds', false],
    ['myhandlerId', false],
    ["undefined is not an object (evaluating 'listeners[eventId]')", true],
    ['disk full', false],
  ])('noise rule for %s', (text, noise) => {
    expect(isNoise(text)).toBe(noise);
  });

  it('uses an error object message and shows other values as text', () => {
    expect(messageText(new Error('boom'))).toBe('boom');
    expect(messageText('daemon unavailable: refused')).toBe('daemon unavailable: refused');
    expect(messageText(42)).toBe('42');
  });
});
