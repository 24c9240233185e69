import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StandInControl } from '../bridge/standin';
import { callsOf, entry, installStandIn } from '../testing/standin_env';
import { App } from './app';
import { clearThumbnails } from '../stores/thumbnails';

let control: StandInControl;
const tick = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const rows = () => [...document.querySelectorAll<HTMLElement>('.item')];
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
const search = () => document.querySelector<HTMLInputElement>('.search input')!;

async function mount(entries = [entry(3, { pinned: true }), entry(2), entry(1)]) {
  control = installStandIn(entries);
  render(<App />);
  await tick(150);
}

beforeEach(() => {
  vi.useFakeTimers();
  clearThumbnails();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('history view', () => {
  it('reveals the window once, focuses the search field and loads after 150 ms', async () => {
    control = installStandIn([entry(1)]);
    render(<App />);
    expect(document.activeElement).toBe(search());
    expect(texts('.empty-text')).toEqual(['Nothing copied yet.']);
    expect(document.querySelector('.tabs')).toBeNull();
    await tick(149);
    expect(callsOf(control, 'list_clipboard')).toEqual([]);
    await tick(1);
    expect(callsOf(control, 'list_clipboard')).toEqual([{ filter: 'all', query: '' }]);
    expect(control.windowOps).toEqual(['show', 'setFocus']);
    expect(rows()).toHaveLength(1);
  });

  it('draws pinned rows first under headings, and no headings under the pinned tab', async () => {
    await mount([entry(4), entry(3, { pinned: true }), entry(2), entry(1, { pinned: true })]);
    expect(texts('.list .set-section, .list .content')).toEqual([
      'Pinned',
      'entry 3',
      'entry 1',
      'Recent',
      'entry 4',
      'entry 2',
    ]);
    fireEvent.click(screen.getByRole('tab', { name: 'Pinned' }));
    await tick(150);
    expect(texts('.set-section')).toEqual([]);
    expect(texts('.content')).toEqual(['entry 3', 'entry 1']);
  });

  it('says "Nothing copied yet." under an empty pinned tab and "No matches." for a query', async () => {
    await mount([entry(2)]);
    fireEvent.click(screen.getByRole('tab', { name: 'Pinned' }));
    await tick(150);
    expect(texts('.empty-text')).toEqual(['Nothing copied yet.']);
    expect(screen.getByRole('tablist', { name: 'Filter by type' })).toBeTruthy();
    fireEvent.input(search(), { target: { value: 'zzz' } });
    await tick(150);
    expect(texts('.empty-text')).toEqual(['No matches.']);
  });

  it('Escape clears a selection first and closes the window second', async () => {
    await mount();
    fireEvent.click(rows()[1]!, { ctrlKey: true });
    expect(texts('.count')).toEqual(['1 selected']);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(document.querySelector('.actionbar')).toBeNull();
    expect(control.windowOps).not.toContain('close');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await tick();
    expect(control.windowOps).toContain('close');
  });

  it('a summon keeps the history view as it is, and replaces settings with a fresh history view', async () => {
    await mount();
    fireEvent.input(search(), { target: { value: 'entry' } });
    await tick(150);
    fireEvent.click(rows()[0]!, { ctrlKey: true });
    const before = control.calls.length;
    control.emit('clipboard://summoned');
    await tick(300);
    expect(search().value).toBe('entry');
    expect(texts('.count')).toEqual(['1 selected']);
    expect(control.calls.length).toBe(before);

    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await tick();
    expect(document.querySelector('.recorder')).not.toBeNull();
    control.emit('clipboard://summoned');
    await tick();
    expect(search().value).toBe('');
    expect(document.activeElement).toBe(search());
    expect(document.querySelector('.actionbar')).toBeNull();
    await tick(150);
    expect(callsOf(control, 'list_clipboard').at(-1)).toEqual({ filter: 'all', query: '' });
  });
});

describe('entry rows', () => {
  it('a plain click copies and shows "Copied" for one second', async () => {
    await mount();
    fireEvent.click(rows()[1]!);
    await tick();
    expect(callsOf(control, 'copy_entry')).toEqual([{ id: 2 }]);
    expect(texts('.copied-pill')).toEqual(['Copied']);
    expect(rows().find((r) => r.classList.contains('is-copied'))).toBeTruthy();
    await tick(999);
    expect(texts('.copied-pill')).toEqual(['Copied']);
    await tick(1);
    expect(texts('.copied-pill')).toEqual([]);
  });

  it('Control-click starts a selection; then clicks and Enter toggle instead of copying', async () => {
    await mount();
    fireEvent.click(rows()[2]!, { ctrlKey: true });
    expect(document.querySelectorAll('.check')).toHaveLength(3);
    fireEvent.click(rows()[0]!);
    fireEvent.keyDown(rows()[1]!, { key: 'Enter' });
    expect(texts('.count')).toEqual(['3 selected']);
    fireEvent.click(screen.getAllByRole('checkbox', { name: 'Deselect' })[0]!);
    expect(texts('.count')).toEqual(['2 selected']);
    expect(screen.getAllByRole('checkbox', { name: 'Select' })).toHaveLength(1);
    await tick();
    expect(callsOf(control, 'copy_entry')).toEqual([]);
  });

  it('Enter copies without the modifier and toggles with it; Enter on the menu button does not activate the row', async () => {
    await mount();
    fireEvent.keyDown(rows()[0]!, { key: 'Enter' });
    await tick();
    expect(callsOf(control, 'copy_entry')).toEqual([{ id: 3 }]);
    await tick(1000);
    fireEvent.keyDown(rows()[1]!.querySelector('.kebab')!, { key: 'Enter' });
    await tick();
    expect(callsOf(control, 'copy_entry')).toHaveLength(1);
    fireEvent.keyDown(rows()[1]!, { key: 'Enter', ctrlKey: true });
    expect(texts('.count')).toEqual(['1 selected']);
  });

  it('the row menu pins through its item and reloads; its backdrop closes it without copying', async () => {
    await mount();
    fireEvent.click(rows()[1]!.querySelector('.kebab')!);
    expect(texts('[role=menuitem]')).toEqual(['Pin', 'Remove']);
    fireEvent.click(document.querySelector('.menu-backdrop')!);
    expect(document.querySelector('.row-menu')).toBeNull();
    fireEvent.click(rows()[0]!.querySelector('.kebab')!);
    expect(texts('[role=menuitem]')).toEqual(['Unpin', 'Remove']);
    const loads = callsOf(control, 'list_clipboard').length;
    fireEvent.click(screen.getByRole('menuitem', { name: 'Unpin' }));
    await tick();
    expect(document.querySelector('.row-menu')).toBeNull();
    expect(callsOf(control, 'pin_entry')).toEqual([{ id: 3, pinned: false }]);
    expect(callsOf(control, 'list_clipboard').length).toBeGreaterThan(loads);
    expect(callsOf(control, 'copy_entry')).toEqual([]);
    expect(texts('.set-section')).toEqual([]);
  });

  it('draws file pills: folder without size, count of several paths, sizes and badges', async () => {
    await mount([
      entry(2, { kind: 'files', file_paths: ['D:\\Photos\\'], file_is_dir: [true], file_sizes: [4096] }),
      entry(1, { kind: 'files', file_paths: ['/a/setup.exe', '/a/b.txt'], file_sizes: [1536] }),
    ]);
    expect(texts('.nm')).toEqual(['Photos', 'setup.exe']);
    expect(texts('.sz')).toEqual(['2 KB']);
    expect(texts('.nfiles')).toEqual(['2 FILES']);
    expect(texts('.meta')).toEqual(['File', 'Files']);
    const badges = [...document.querySelectorAll<HTMLElement>('.b')];
    expect(badges[0]!.querySelector('svg')).not.toBeNull();
    expect(badges[1]!.textContent).toBe('EXE');
  });

  it('shows a thumbnail only for the path the row still shows, and nothing when it fails', async () => {
    control = installStandIn([
      entry(1, { kind: 'image', image_path: '/img/1.png' }),
      entry(2, { kind: 'image', image_path: '/img/2.png' }),
    ]);
    control.imageUrl = (path) => `data:image/png;base64,${btoa(path)}`;
    control.failNext('image_data_url', 'image not found');
    render(<App />);
    await tick(150);
    await tick();
    expect(callsOf(control, 'image_data_url')).toEqual([{ imagePath: '/img/1.png' }, { imagePath: '/img/2.png' }]);
    const sources = () =>
      [...document.querySelectorAll('.thumb')].map((t) => t.querySelector('img')?.getAttribute('src') ?? '');
    expect(sources()).toEqual(['', `data:image/png;base64,${btoa('/img/2.png')}`]);

    // The row's picture changes while the answer for the old one is still on its way.
    const held = control.hold('image_data_url');
    control.entries = [
      entry(1, { kind: 'image', image_path: '/img/1.png' }),
      entry(2, { kind: 'image', image_path: '/img/3.png' }),
    ];
    control.emit('clipboard://changed');
    await tick();
    control.entries = [
      entry(1, { kind: 'image', image_path: '/img/1.png' }),
      entry(2, { kind: 'image', image_path: '/img/4.png' }),
    ];
    control.emit('clipboard://changed');
    await tick();
    expect(held.pending()).toBe(2);
    held.release('reverse');
    await tick();
    expect(sources()).toEqual(['', `data:image/png;base64,${btoa('/img/4.png')}`]);

    // A picture already shown is not asked for again when its row is drawn anew; a failed one is.
    cleanup();
    const asked = callsOf(control, 'image_data_url').length;
    render(<App />);
    await tick(150);
    await tick();
    expect(callsOf(control, 'image_data_url').slice(asked)).toEqual([{ imagePath: '/img/1.png' }]);
    expect(sources()).toEqual([
      `data:image/png;base64,${btoa('/img/1.png')}`,
      `data:image/png;base64,${btoa('/img/4.png')}`,
    ]);
  });
});

describe('settings view', () => {
  async function openSettings() {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await tick();
  }
  const caps = () => texts('.keycap');

  it('shows "…" until the shortcut arrives, then key caps; the Mac-only row is absent', async () => {
    control = installStandIn([]);
    const held = control.hold('get_shortcut');
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await tick();
    expect(caps()).toEqual(['\u2026']);
    held.release();
    await tick();
    expect(caps()).toEqual(['CmdOrCtrl', 'Shift', 'V']);
    expect(texts('.set-label')).toEqual(['Show Clipboard', 'Clear history']);
    expect(callsOf(control, 'get_instant_capture')).toEqual([]);
  });

  it.each([
    [true, []],
    [
      false,
      [
        'This desktop gives apps no global shortcut: in its keyboard settings, add one that runs Clipboard to bring this window up.',
      ],
    ],
  ])(
    'under the shortcut row, with system_wide %s, tells how to bind a desktop shortcut only where needed',
    async (systemWide, notes) => {
      control = installStandIn([]);
      control.systemWide = systemWide;
      render(<App />);
      fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
      await tick();
      expect(screen.queryAllByRole('note').map((n) => n.textContent)).toEqual(notes);
      const row = screen.getByText('Show Clipboard').closest('.set-row');
      for (const note of screen.queryAllByRole('note')) expect(row?.contains(note)).toBe(true);
    },
  );

  it('records a combination, keeps capturing on incomplete ones and saves the result', async () => {
    await openSettings();
    const recorder = screen.getByRole('button', { name: 'Re-record shortcut' });
    fireEvent.click(recorder);
    expect(caps()).toEqual(['Press keys\u2026']);
    fireEvent.keyDown(recorder, { key: 'k', code: 'KeyK' });
    fireEvent.keyDown(recorder, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    fireEvent.keyDown(recorder, { key: 'Enter', code: 'Enter', ctrlKey: true });
    expect(caps()).toEqual(['Press keys\u2026']);
    fireEvent.keyDown(recorder, { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true });
    await tick();
    expect(callsOf(control, 'set_shortcut')).toEqual([{ accelerator: 'Control+Shift+K' }]);
    expect(caps()).toEqual(['Control', 'Shift', 'K']);
  });

  // WebKitGTK reports Super as a key of its own and leaves metaKey unset on the presses that follow.
  type Step = (recorder: HTMLElement) => void;
  const down =
    (key: string, code: string, mods: Record<string, boolean> = {}): Step =>
    (r) =>
      void fireEvent.keyDown(r, { key, code, ...mods });
  const up =
    (key: string, code: string): Step =>
    (r) =>
      void fireEvent.keyUp(r, { key, code });
  const superDown = down('Super', 'MetaLeft');
  it.each<[string, string, Step[]]>([
    ['Super, Alt and 1', 'Super+Alt+1', [superDown, down('1', 'Digit1', { altKey: true })]],
    [
      'Super, Shift and V',
      'Super+Shift+V',
      [superDown, down('Shift', 'ShiftLeft', { shiftKey: true }), down('V', 'KeyV', { shiftKey: true })],
    ],
    ['Hyper (no code), Control and K', 'Super+Control+K', [down('Hyper', ''), down('k', 'KeyK', { ctrlKey: true })]],
    [
      'Meta as Chromium reports it',
      'Super+Alt+1',
      [down('Meta', 'MetaLeft', { metaKey: true }), down('1', 'Digit1', { metaKey: true, altKey: true })],
    ],
    [
      'Control+K after a Super press and release',
      'Control+K',
      [superDown, up('Super', 'MetaLeft'), down('k', 'KeyK', { ctrlKey: true })],
    ],
    [
      'the right Super still held after the left one is released',
      'Super+Alt+1',
      [superDown, down('OS', 'OSRight'), up('Super', 'MetaLeft'), down('1', 'Digit1', { altKey: true })],
    ],
    [
      'Control+K after Super was held as the window lost focus',
      'Control+K',
      [superDown, () => void window.dispatchEvent(new FocusEvent('blur')), down('k', 'KeyK', { ctrlKey: true })],
    ],
    [
      'Control+K after Super was held in an earlier capture',
      'Control+K',
      [superDown, down('Escape', 'Escape'), (r) => void fireEvent.click(r), down('k', 'KeyK', { ctrlKey: true })],
    ],
  ])('records %s as %s', async (_, recorded, steps) => {
    await openSettings();
    const recorder = screen.getByRole('button', { name: 'Re-record shortcut' });
    fireEvent.click(recorder);
    for (const step of steps) step(recorder);
    await tick();
    expect(callsOf(control, 'set_shortcut')).toEqual([{ accelerator: recorded }]);
  });

  it('Escape first ends capturing, then leaves the settings view; blur also ends capturing', async () => {
    await openSettings();
    const recorder = screen.getByRole('button', { name: 'Re-record shortcut' });
    fireEvent.click(recorder);
    fireEvent.blur(recorder);
    expect(caps()).toEqual(['CmdOrCtrl', 'Shift', 'V']);
    fireEvent.click(recorder);
    fireEvent.keyDown(recorder, { key: 'Escape', code: 'Escape' });
    expect(caps()).toEqual(['CmdOrCtrl', 'Shift', 'V']);
    expect(document.querySelector('.recorder')).not.toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await tick();
    expect(document.querySelector('.recorder')).toBeNull();
    expect(document.activeElement).toBe(search());
    expect(callsOf(control, 'set_shortcut')).toEqual([]);
  });

  it('the clear confirmation takes the focus onto Cancel, keeps Tab inside and gives the focus back', async () => {
    await openSettings();
    const opener = document.querySelector<HTMLElement>('.set-row .btn-danger')!;
    opener.focus();
    fireEvent.click(opener);
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const clear = document.querySelector<HTMLElement>('.modal-actions .btn-danger')!;
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(clear);
    fireEvent.keyDown(clear, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(cancel);
    expect(document.querySelector('.modal-card')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(callsOf(control, 'clear_history')).toEqual([]);
  });

  it('the clear confirmation: Cancel and a press outside close it, Clear clears, Escape goes back without clearing', async () => {
    await openSettings();
    const open = () => fireEvent.click(document.querySelector('.set-row .btn-danger')!);
    open();
    expect(texts('.modal-text')).toEqual([
      'Clear all clipboard history? Pinned items are kept. This can\u2019t be undone.',
    ]);
    fireEvent.mouseDown(document.querySelector('.modal-card')!);
    expect(document.querySelector('.modal-card')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.modal-overlay')!);
    expect(document.querySelector('.modal-card')).toBeNull();
    open();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(document.querySelector('.modal-card')).toBeNull();
    open();
    fireEvent.click(document.querySelector('.modal-actions .btn-danger')!);
    await tick();
    expect(document.querySelector('.modal-card')).toBeNull();
    expect(callsOf(control, 'clear_history')).toEqual([{}]);
    open();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await tick();
    expect(document.querySelector('.search')).not.toBeNull();
    expect(callsOf(control, 'clear_history')).toHaveLength(1);
  });
});
