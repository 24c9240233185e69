// The page's side of the command surface: every command's arguments and answer, every event's payload.

export type ClipboardFilter = 'all' | 'pinned' | 'text' | 'images' | 'files';

/** One history entry as the program hands it to the page; absent members are left out, never null. */
export interface ClipboardEntry {
  id: number;
  kind: 'text' | 'image' | 'files' | (string & {});
  text?: string;
  image_path?: string;
  width?: number;
  height?: number;
  file_paths?: string[];
  file_sizes?: number[];
  file_is_dir?: boolean[];
  /** How many files the entry holds when file_paths lists only the first of a long list. */
  file_count?: number;
  source_app?: string;
  created_at: number;
  pinned: boolean;
  seq: number;
}

/** What the program says of the summon combination's reach; members may be added, never removed. */
export interface ShortcutStatus {
  system_wide: boolean;
}

export interface Commands {
  list_clipboard: { args: { filter: ClipboardFilter; query: string }; result: ClipboardEntry[] };
  copy_entry: { args: { id: number }; result: null };
  copy_many: { args: { ids: number[] }; result: null };
  pin_entry: { args: { id: number; pinned: boolean }; result: null };
  remove_entry: { args: { id: number }; result: null };
  clear_history: { args: Record<string, never>; result: null };
  get_shortcut: { args: Record<string, never>; result: string };
  set_shortcut: { args: { accelerator: string }; result: null };
  /** Whether the registered combination fires over every program (false: the desktop gives programs no global shortcut). */
  get_shortcut_status: { args: Record<string, never>; result: ShortcutStatus };
  get_instant_capture: { args: Record<string, never>; result: boolean };
  set_instant_capture: { args: { enabled: boolean }; result: null };
  image_data_url: { args: { imagePath: string }; result: string };
  log_client: { args: { level: string; message: string }; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

export interface Events {
  'clipboard://changed': unknown;
  'clipboard://summoned': unknown;
  'bw-error': string;
}

export type EventName = keyof Events;
export type Unlisten = () => void;

/** What the program injects as `window.__bw` before any page script runs. */
export interface BwHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  readonly label: string;
  readonly window: {
    show(): Promise<void>;
    setFocus(): Promise<void>;
    close(): Promise<void>;
    startDragging(): Promise<void>;
    toggleMaximize(): Promise<void>;
  };
}

declare global {
  interface Window {
    __bw?: BwHost;
  }
}
