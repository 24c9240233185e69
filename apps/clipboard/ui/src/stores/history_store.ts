// State of the history view: filter, query, the last applied list, the selection and list loading.
import { invoke, listen } from '../bridge';
import type { ClipboardEntry, ClipboardFilter, Unlisten } from '../bridge/types';
import { Store, unhandled } from './store';

export const DEBOUNCE_MS = 150;

export const FILTER_TABS: ReadonlyArray<{ id: ClipboardFilter; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'pinned', label: 'Pinned' },
  { id: 'text', label: 'Text' },
  { id: 'images', label: 'Images' },
  { id: 'files', label: 'Files' },
];

export interface HistoryState {
  filter: ClipboardFilter;
  query: string;
  entries: ClipboardEntry[];
  /** Selected ids in the order they were selected. */
  selection: number[];
}

export class HistoryStore extends Store<HistoryState> {
  private requestCounter = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private unlisten: Unlisten | undefined;
  private disposed = false;

  /** `fail` receives every failed command; by default it surfaces as an unhandled rejection. */
  constructor(private readonly fail: (reason: unknown) => void = unhandled) {
    super({ filter: 'all', query: '', entries: [], selection: [] });
  }

  /** Subscribes to history changes and schedules the first load. */
  start(): void {
    this.unlisten = listen('clipboard://changed', () => this.reload());
    this.schedule();
  }

  /** Ends the subscription and any pending load; answers that arrive later are dropped. */
  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = undefined;
    clearTimeout(this.timer);
  }

  setFilter(filter: ClipboardFilter): void {
    if (filter === this.state.filter) return;
    this.update({ filter });
    this.schedule();
  }

  setQuery(query: string): void {
    if (query === this.state.query) return;
    this.update({ query });
    this.schedule();
  }

  /** Loads the list now; only the answer to the newest request is applied. */
  reload(): void {
    if (this.disposed) return;
    const mine = ++this.requestCounter;
    const { filter, query } = this.state;
    invoke('list_clipboard', { filter, query }).then((entries) => {
      if (!this.disposed && mine === this.requestCounter) this.update({ entries });
    }, this.fail);
  }

  toggle(id: number): void {
    const { selection } = this.state;
    this.update({ selection: selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id] });
  }

  clearSelection(): void {
    if (this.state.selection.length > 0) this.update({ selection: [] });
  }

  /** Copies every selected entry in selection order; the selection empties whatever the outcome. */
  copyAll(): Promise<void> {
    const ids = [...this.state.selection];
    return invoke('copy_many', { ids }).then(
      () => this.clearSelection(),
      (reason: unknown) => {
        this.clearSelection();
        this.fail(reason);
      },
    );
  }

  private schedule(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.reload(), DEBOUNCE_MS);
  }
}

export function pinnedPart(entries: ClipboardEntry[]): ClipboardEntry[] {
  return entries.filter((e) => e.pinned);
}

export function recentPart(entries: ClipboardEntry[]): ClipboardEntry[] {
  return entries.filter((e) => !e.pinned);
}

export function headingsShown(state: Pick<HistoryState, 'filter' | 'entries'>): boolean {
  return state.filter !== 'pinned' && state.entries.some((e) => e.pinned);
}

export function tabsHidden(state: Pick<HistoryState, 'filter' | 'query' | 'entries'>): boolean {
  return state.filter === 'all' && state.query.trim() === '' && state.entries.length === 0;
}
