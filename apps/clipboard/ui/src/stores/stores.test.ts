import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, entry, installStandIn } from '../testing/standin_env';
import type { StandInControl } from '../bridge/standin';
import { DEBOUNCE_MS, HistoryStore, headingsShown, tabsHidden } from './history_store';
import { NoticesStore, attachNoticeSources } from './notices_store';
import { SettingsStore } from './settings_store';
import { installErrorReporter } from '../error_reporter';

let control: StandInControl;
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  control = installStandIn([entry(3, { pinned: true }), entry(2), entry(1, { kind: 'image' })]);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('history store', () => {
  function started(fail = vi.fn()) {
    const store = new HistoryStore(fail);
    store.start();
    return { store, fail };
  }

  it('loads once 150 ms after the last of several quick key strokes', async () => {
    const { store } = started();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    control.calls.length = 0;
    store.setQuery('a');
    await vi.advanceTimersByTimeAsync(50);
    store.setQuery('ab');
    await vi.advanceTimersByTimeAsync(50);
    store.setQuery('abc');
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 1);
    expect(callsOf(control, 'list_clipboard')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(callsOf(control, 'list_clipboard')).toEqual([{ filter: 'all', query: 'abc' }]);
  });

  it('loads first 150 ms after the view was created, counting the time its first draw took', async () => {
    const store = new HistoryStore(vi.fn());
    await vi.advanceTimersByTimeAsync(100);
    store.start();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 100 - 1);
    expect(callsOf(control, 'list_clipboard')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(callsOf(control, 'list_clipboard')).toEqual([{ filter: 'all', query: '' }]);
  });

  it('sends the query exactly as typed and the tab as the filter', async () => {
    const { store } = started();
    store.setFilter('images');
    store.setQuery('  Mixed Case ');
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(callsOf(control, 'list_clipboard')).toEqual([{ filter: 'images', query: '  Mixed Case ' }]);
  });

  it('drops an older answer that arrives after a newer one', async () => {
    const { store } = started();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    const older = control.hold('list_clipboard');
    store.reload();
    control.hold('list_clipboard'); // a fresh hold for the newer request
    const newer = control.hold('list_clipboard');
    control.entries = [entry(7)];
    store.reload();
    newer.release();
    await flush();
    expect(store.state.entries.map((e) => e.id)).toEqual([7]);
    control.entries = [entry(99)];
    older.release();
    await flush();
    expect(store.state.entries.map((e) => e.id)).toEqual([7]);
  });

  it('reloads at once on a change event, and the later of two overlapping requests wins', async () => {
    const { store } = started();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    control.calls.length = 0;
    store.setQuery('x'); // debounce pending
    control.entries = [entry(5, { text: 'x' })];
    control.emit('clipboard://changed', { reason: 'copy' });
    await flush();
    expect(callsOf(control, 'list_clipboard')).toEqual([{ filter: 'all', query: 'x' }]);
    control.entries = [entry(6, { text: 'x' }), entry(5, { text: 'x' })];
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(callsOf(control, 'list_clipboard')).toHaveLength(2);
    expect(store.state.entries.map((e) => e.id)).toEqual([6, 5]);
  });

  it('loads once more after a burst of changes that came while a load was on its way', async () => {
    const { store } = started();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    control.calls.length = 0;
    const held = control.hold('list_clipboard');
    control.emit('clipboard://changed', { reason: 'copy' });
    for (let i = 0; i < 50; i++) control.emit('clipboard://changed', { reason: 'copy' });
    await flush();
    expect(callsOf(control, 'list_clipboard')).toHaveLength(1);
    control.entries = [entry(9)];
    held.release();
    await flush();
    expect(callsOf(control, 'list_clipboard')).toHaveLength(2);
    expect(store.state.entries.map((e) => e.id)).toEqual([9]);
    // Quiet again: the next change loads at once.
    control.emit('clipboard://changed', { reason: 'copy' });
    await flush();
    expect(callsOf(control, 'list_clipboard')).toHaveLength(3);
  });

  it('keeps the selection in insertion order across tab switches, and Copy all empties it even on failure', async () => {
    const { store, fail } = started();
    store.toggle(2);
    store.toggle(3);
    store.toggle(1);
    store.toggle(3);
    store.toggle(3);
    store.setFilter('text');
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(store.state.selection).toEqual([2, 1, 3]);
    control.failNext('copy_many', 'daemon unavailable: connection refused');
    await store.copyAll();
    expect(callsOf(control, 'copy_many')).toEqual([{ ids: [2, 1, 3] }]);
    expect(store.state.selection).toEqual([]);
    expect(fail).toHaveBeenCalledWith('daemon unavailable: connection refused');
    // Copy all reloads nothing by itself.
    expect(callsOf(control, 'list_clipboard')).toHaveLength(1);
  });

  it('keeps the list when loading fails and hands the failure on', async () => {
    const { store, fail } = started();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(store.state.entries).toHaveLength(3);
    control.failNext('list_clipboard', 'unexpected response: Ok');
    store.reload();
    await flush();
    expect(store.state.entries).toHaveLength(3);
    expect(fail).toHaveBeenCalledWith('unexpected response: Ok');
  });

  it('ignores everything once disposed', async () => {
    const { store } = started();
    const hold = control.hold('list_clipboard');
    store.setQuery('late');
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    store.setQuery('pending');
    store.dispose();
    hold.release();
    control.emit('clipboard://changed');
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS * 2);
    expect(store.state.entries).toEqual([]);
    expect(callsOf(control, 'list_clipboard')).toEqual([{ filter: 'all', query: 'late' }]);
  });

  it('derives headings and the hiding of the tabs', () => {
    const pinned = [entry(1, { pinned: true })];
    expect(headingsShown({ filter: 'all', entries: pinned })).toBe(true);
    expect(headingsShown({ filter: 'pinned', entries: pinned })).toBe(false);
    expect(headingsShown({ filter: 'all', entries: [entry(2)] })).toBe(false);
    expect(tabsHidden({ filter: 'all', query: ' ', entries: [] })).toBe(true);
    expect(tabsHidden({ filter: 'pinned', query: '', entries: [] })).toBe(false);
    expect(tabsHidden({ filter: 'all', query: 'a', entries: [] })).toBe(false);
  });
});

describe('history store row actions', () => {
  it.each([
    ['copy', 'copy_entry', 2, { id: 2 }, false],
    ['pin', 'pin_entry', 2, { id: 2, pinned: true }, true],
    ['unpin', 'pin_entry', 3, { id: 3, pinned: false }, true],
    ['remove', 'remove_entry', 2, { id: 2 }, true],
  ] as const)(
    '%s calls %s, hands a failure on and reloads only after a success',
    async (action, command, id, args, reloads) => {
      const fail = vi.fn();
      const store = new HistoryStore(fail); // not started: only the action itself may reload
      control.failNext(command, 'daemon unavailable: connection refused');
      expect(await store[action](id)).toBe(false);
      expect(fail).toHaveBeenCalledWith('daemon unavailable: connection refused');
      await flush();
      expect(callsOf(control, 'list_clipboard')).toEqual([]);
      expect(await store[action](id)).toBe(true);
      await flush();
      expect(callsOf(control, command)).toEqual([args, args]);
      expect(callsOf(control, 'list_clipboard')).toHaveLength(reloads ? 1 : 0);
      expect(fail).toHaveBeenCalledTimes(1);
    },
  );
});

describe.each(['succeeds', 'fails'])('an answer that %s after its view was discarded', (outcome) => {
  const late: Array<[string, (history: HistoryStore, settings: SettingsStore) => unknown]> = [
    ['list_clipboard', (history) => history.reload()],
    ['copy_entry', (history) => history.copy(2)],
    ['pin_entry', (history) => history.unpin(3)],
    ['remove_entry', (history) => history.remove(2)],
    ['copy_many', (history) => (history.toggle(2), history.copyAll())],
    ['get_shortcut', (_, settings) => settings.open()],
    ['set_shortcut', (_, settings) => settings.saveShortcut('Control+K')],
    ['clear_history', (_, settings) => settings.confirmClear()],
  ];
  it.each(late)('%s changes nothing and shows no notice', async (command, run) => {
    const fail = vi.fn();
    const history = new HistoryStore(fail);
    const settings = new SettingsStore(fail);
    const held = control.hold(command);
    void run(history, settings);
    history.dispose();
    settings.dispose();
    if (outcome === 'fails') control.failNext(command, 'daemon closed the connection');
    held.release();
    await flush();
    expect(fail).not.toHaveBeenCalled();
    expect(history.state.entries).toEqual([]);
    expect(settings.state.shortcut).toBeUndefined();
    expect(callsOf(control, 'list_clipboard')).toHaveLength(command === 'list_clipboard' ? 1 : 0);
  });
});

describe('settings store', () => {
  it('shows a new shortcut only after the program accepted it', async () => {
    const fail = vi.fn();
    const store = new SettingsStore(fail);
    expect(store.state.shortcut).toBeUndefined();
    store.open();
    await flush();
    expect(store.state.shortcut).toBe('CmdOrCtrl+Shift+V');
    control.failNext('set_shortcut', 'shortcut already in use');
    await store.saveShortcut('Control+K');
    expect(store.state.shortcut).toBe('CmdOrCtrl+Shift+V');
    expect(fail).toHaveBeenCalledWith('shortcut already in use');
    await store.saveShortcut('Control+J');
    expect(store.state.shortcut).toBe('Control+J');
  });

  it('learns whether the shortcut reaches every program, on opening and after each save', async () => {
    const fail = vi.fn();
    const store = new SettingsStore(fail);
    control.systemWide = false;
    store.open();
    await flush();
    expect(store.state.desktopShortcutNeeded).toBe(true);
    control.systemWide = true;
    await store.saveShortcut('Control+K');
    await flush();
    expect(store.state.desktopShortcutNeeded).toBe(false);
    // A refused combination may leave none at all: the status is read again then too.
    control.systemWide = false;
    control.failNext('set_shortcut', 'could not register shortcut');
    await store.saveShortcut('Control+J');
    await flush();
    expect(store.state.desktopShortcutNeeded).toBe(true);
    expect(fail).toHaveBeenCalledTimes(1);
  });

  it('shows no notice and no hint when the program cannot tell the shortcut status', async () => {
    const fail = vi.fn();
    const store = new SettingsStore(fail);
    control.failNext('get_shortcut_status', 'Command get_shortcut_status not found');
    store.open();
    await flush();
    expect(store.state.shortcut).toBe('CmdOrCtrl+Shift+V');
    expect(store.state.desktopShortcutNeeded).toBe(false);
    expect(fail).not.toHaveBeenCalled();
  });

  it('closes the confirmation before clearing, also when clearing fails', async () => {
    const fail = vi.fn();
    const store = new SettingsStore(fail);
    store.setConfirming(true);
    control.failNext('clear_history', 'daemon closed the connection');
    const done = store.confirmClear();
    expect(store.state.confirming).toBe(false);
    await done;
    expect(callsOf(control, 'clear_history')).toEqual([{}]);
    expect(fail).toHaveBeenCalledWith('daemon closed the connection');
  });
});

describe('notices', () => {
  it('fades at 6.6 s and leaves at 7 s, each notice on its own timers', async () => {
    const store = new NoticesStore();
    const leaving = (): boolean[] => store.state.notices.map((n) => n.leaving);
    store.add('first');
    await vi.advanceTimersByTimeAsync(1000);
    store.add(new Error('second'));
    expect(store.state.notices.map((n) => [n.id, n.text, n.leaving])).toEqual([
      [0, 'first', false],
      [1, 'second', false],
    ]);
    await vi.advanceTimersByTimeAsync(5599); // the first is 6599 ms old
    expect(leaving()).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(1); // 6600 ms
    expect(leaving()).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(399); // 6999 ms
    expect(store.state.notices.map((n) => n.text)).toEqual(['first', 'second']);
    await vi.advanceTimersByTimeAsync(1); // 7000 ms
    expect(store.state.notices.map((n) => n.text)).toEqual(['second']);
    await vi.advanceTimersByTimeAsync(600); // the second is 6600 ms old
    expect(leaving()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(399); // 6999 ms
    expect(leaving()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(1); // 7000 ms
    expect(store.state.notices).toEqual([]);
  });

  it('removes a clicked notice at once and leaves the others their timing', async () => {
    const store = new NoticesStore();
    store.add('a');
    store.add('b');
    store.dismiss(0);
    expect(store.state.notices.map((n) => n.text)).toEqual(['b']);
    await vi.advanceTimersByTimeAsync(7000);
    expect(store.state.notices).toEqual([]);
    store.add('c');
    expect(store.state.notices[0]!.id).toBe(2);
  });

  it('drops bridge noise but keeps longer words', () => {
    const store = new NoticesStore();
    store.add('Cannot read properties of undefined (reading handlerId)');
    store.add('unknown handlerIds');
    expect(store.state.notices.map((n) => n.text)).toEqual(['unknown handlerIds']);
  });

  it('takes the bw-error event, script errors and unhandled rejections', () => {
    const store = new NoticesStore();
    const detach = attachNoticeSources(store);
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    control.emit('bw-error', 'disk full');
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'Script error', error: new TypeError('x is not a function') }),
    );
    const rejection = Object.assign(new Event('unhandledrejection', { cancelable: true }), {
      reason: 'daemon unavailable: refused',
    });
    window.dispatchEvent(rejection);
    expect(store.state.notices.map((n) => n.text)).toEqual([
      'disk full',
      'x is not a function',
      'daemon unavailable: refused',
    ]);
    expect(rejection.defaultPrevented).toBe(true);
    expect(quiet).toHaveBeenCalledWith('daemon unavailable: refused');
    expect(callsOf(control, 'log_client')).toEqual([]);
    detach();
    control.emit('bw-error', 'after');
    expect(store.state.notices).toHaveLength(3);
  });
});

describe('error reporter', () => {
  it('logs unhandled rejections and script errors with the window label, and swallows its own failures', async () => {
    const remove = installErrorReporter('main');
    control.failNext('log_client', 'log failed');
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'unexpected response: Ok' }));
    window.dispatchEvent(
      new ErrorEvent('error', {
        message: 'ReferenceError: y is not defined',
        filename: 'bw://localhost/assets/index.js',
        lineno: 12,
      }),
    );
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: new Error('boom handlerId') }));
    await flush();
    remove();
    expect(callsOf(control, 'log_client')).toEqual([
      { level: 'error', message: '[main] unhandled rejection: unexpected response: Ok' },
      { level: 'error', message: '[main] ReferenceError: y is not defined @ bw://localhost/assets/index.js:12' },
      { level: 'error', message: '[main] unhandled rejection: boom handlerId' },
    ]);
  });
});
