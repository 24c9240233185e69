// A stand-in for the program's bridge that answers from memory, for development and tests only.
// Release builds never include this file.
import type { BwHost, ClipboardEntry, ClipboardFilter } from './types';

export interface StandInCall {
  name: string;
  args: Record<string, unknown>;
}

export interface StandInControl {
  readonly calls: StandInCall[];
  readonly windowOps: string[];
  entries: ClipboardEntry[];
  shortcut: string;
  /** What get_shortcut_status answers: false stands for a desktop without global shortcuts. */
  systemWide: boolean;
  /** The data URL answered for a picture path. */
  imageUrl: (path: string) => string;
  /** Makes the next calls of a command fail with the given text (once, or until cleared). */
  failNext(name: string, message: string, times?: number): void;
  /** Holds every answer of a command until released; returns the release function. */
  hold(name: string): { release(order?: 'reverse'): void; pending(): number };
  emit(event: string, payload?: unknown): void;
}

export interface StandIn {
  host: BwHost;
  control: StandInControl;
}

const PNG_1x1 =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

/** A handful of entries of all three kinds, with ages spread over minutes, hours and days. */
export function sampleEntries(nowSeconds: number = Math.floor(Date.now() / 1000)): ClipboardEntry[] {
  const list: Omit<ClipboardEntry, 'id' | 'seq'>[] = [
    { kind: 'text', text: 'Quarterly numbers are in the shared folder', created_at: nowSeconds - 20, pinned: true },
    {
      kind: 'files',
      file_paths: ['/home/me/Documents/report-final.pdf'],
      file_sizes: [248_312],
      file_is_dir: [false],
      created_at: nowSeconds - 240,
      pinned: false,
    },
    {
      kind: 'image',
      image_path: '/home/me/.local/share/Brindlewharf/Clipboard/images/7.png',
      width: 640,
      height: 400,
      created_at: nowSeconds - 600,
      pinned: false,
    },
    { kind: 'text', text: 'git rebase -i HEAD~3', created_at: nowSeconds - 3 * 3600, pinned: false },
    {
      kind: 'files',
      file_paths: ['/home/me/Pictures/Holiday/', '/home/me/Pictures/notes.txt'],
      file_is_dir: [true, false],
      created_at: nowSeconds - 2 * 86400,
      pinned: false,
    },
    {
      kind: 'text',
      text: 'https://example.org/a/very/long/address/that/does/not/fit/on/one/line/of/the/window',
      created_at: nowSeconds - 12 * 86400,
      pinned: false,
    },
  ];
  return list.map((e, i) => ({ ...e, id: list.length - i, seq: list.length - i }));
}

function matches(entry: ClipboardEntry, filter: ClipboardFilter, query: string): boolean {
  if (filter === 'pinned' && !entry.pinned) return false;
  if (filter === 'text' && entry.kind !== 'text') return false;
  if (filter === 'images' && entry.kind !== 'image') return false;
  if (filter === 'files' && entry.kind !== 'files') return false;
  const needle = query.trim().toLowerCase();
  if (!needle) return true;
  const hay = [entry.text ?? '', ...(entry.file_paths ?? [])].join('\n').toLowerCase();
  return hay.includes(needle);
}

function pictureFor(path: string): string {
  if (typeof document === 'undefined') return PNG_1x1;
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  if (!context) return PNG_1x1;
  canvas.width = 168;
  canvas.height = 108;
  let hue = 0;
  for (const ch of path) hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  const gradient = context.createLinearGradient(0, 0, 168, 108);
  gradient.addColorStop(0, `hsl(${hue} 70% 70%)`);
  gradient.addColorStop(1, `hsl(${(hue + 60) % 360} 70% 45%)`);
  context.fillStyle = gradient;
  context.fillRect(0, 0, 168, 108);
  return canvas.toDataURL('image/png');
}

export function createStandIn(initial: ClipboardEntry[] = sampleEntries()): StandIn {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const failures = new Map<string, { message: string; times: number }>();
  const holds = new Map<string, Array<() => void>>();
  let nextId = Math.max(0, ...initial.map((e) => e.id)) + 1;
  let nextSeq = Math.max(0, ...initial.map((e) => e.seq)) + 1;

  const control: StandInControl = {
    calls: [],
    windowOps: [],
    entries: [...initial],
    shortcut: 'CmdOrCtrl+Shift+V',
    systemWide: true,
    imageUrl: pictureFor,
    failNext(name, message, times = 1) {
      failures.set(name, { message, times });
    },
    hold(name) {
      const queue: Array<() => void> = [];
      holds.set(name, queue);
      return {
        release(order) {
          holds.delete(name);
          const runs = queue.splice(0);
          if (order === 'reverse') runs.reverse();
          for (const run of runs) run();
        },
        pending: () => queue.length,
      };
    },
    emit(event, payload = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
  };

  const changed = (): void => queueMicrotask(() => control.emit('clipboard://changed', { reason: 'stand-in' }));
  // Copying an entry brings it to the top with a new sequence number and time, keeping its id.
  const bumped = (entry: ClipboardEntry): ClipboardEntry => ({
    ...entry,
    seq: nextSeq++,
    created_at: Math.floor(Date.now() / 1000),
  });

  function answer(name: string, args: Record<string, unknown>): unknown {
    switch (name) {
      case 'list_clipboard':
        return control.entries.filter((e) =>
          matches(e, args.filter as ClipboardFilter, typeof args.query === 'string' ? args.query : ''),
        );
      case 'copy_entry': {
        const entry = control.entries.find((e) => e.id === args.id);
        if (!entry) throw 'entry not found';
        control.entries = [bumped(entry), ...control.entries.filter((e) => e !== entry)];
        changed();
        return null;
      }
      case 'copy_many': {
        const ids = args.ids as number[];
        const texts = ids.map((id) => control.entries.find((e) => e.id === id)?.text).filter((t) => t !== undefined);
        if (texts.length > 0) {
          control.entries = [
            bumped({ id: nextId++, seq: 0, kind: 'text', text: texts.join('\n'), created_at: 0, pinned: false }),
            ...control.entries,
          ];
          changed();
        }
        return null;
      }
      case 'pin_entry':
        control.entries = control.entries.map((e) => (e.id === args.id ? { ...e, pinned: Boolean(args.pinned) } : e));
        changed();
        return null;
      case 'remove_entry':
        control.entries = control.entries.filter((e) => e.id !== args.id);
        changed();
        return null;
      case 'clear_history':
        control.entries = control.entries.filter((e) => e.pinned);
        changed();
        return null;
      case 'get_shortcut':
        return control.shortcut;
      case 'set_shortcut':
        control.shortcut = String(args.accelerator);
        return null;
      case 'get_shortcut_status':
        return { system_wide: control.systemWide };
      case 'get_instant_capture':
        return false;
      case 'set_instant_capture':
        return null;
      case 'image_data_url':
        return control.imageUrl(String(args.imagePath));
      case 'log_client':
        return null;
      default:
        throw `Command ${name} not found`;
    }
  }

  // Window operations fail like commands when failNext names them as "window.<operation>".
  function windowOp(op: string): Promise<void> {
    control.windowOps.push(op);
    const failure = failures.get(`window.${op}`);
    if (!failure) return Promise.resolve();
    if (--failure.times <= 0) failures.delete(`window.${op}`);
    return Promise.reject(failure.message);
  }

  const host: BwHost = Object.freeze({
    label: 'main',
    invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
      control.calls.push({ name, args });
      return new Promise((resolve, reject) => {
        const settle = (): void => {
          const failure = failures.get(name);
          if (failure) {
            if (--failure.times <= 0) failures.delete(name);
            reject(failure.message);
            return;
          }
          try {
            resolve(structuredClone(answer(name, args)));
          } catch (error) {
            reject(error);
          }
        };
        const held = holds.get(name);
        if (held) held.push(settle);
        else settle();
      });
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      // A wrapper per subscription, so the same handler may be subscribed twice.
      const wrapper = (payload: unknown): void => handler(payload);
      set.add(wrapper);
      return () => {
        set.delete(wrapper);
      };
    },
    window: Object.freeze({
      show: () => windowOp('show'),
      setFocus: () => windowOp('setFocus'),
      close: () => windowOp('close'),
      startDragging: () => windowOp('startDragging'),
      toggleMaximize: () => windowOp('toggleMaximize'),
    }),
  });

  return { host, control };
}
