// State of the history view: filter, query, the last applied list, the selection and list loading.
import { invoke, listen } from '../bridge';
import type { ClipboardEntry, ClipboardFilter, Unlisten } from '../bridge/types';
import { ViewStore } from './store';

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

/** What a row of the list may do to the history. */
export type EntryActions = Pick<HistoryStore, 'toggle' | 'copy' | 'pin' | 'unpin' | 'remove'>;

export class HistoryStore extends ViewStore<HistoryState> {
  private requestCounter = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private unlisten: Unlisten | undefined;
  /** The newest list request has not been answered yet. */
  private loading = false;
  /** The history changed while that request was on its way. */
  private changedMeanwhile = false;

  constructor(fail?: (reason: unknown) => void) {
    super({ filter: 'all', query: '', entries: [], selection: [] }, fail);
  }

  /** When the view was created, as its first draw began. */
  private readonly createdAt = Date.now();

  /**
   * Subscribes to history changes and schedules the first load 150 ms after the view was created,
   * however long its first draw took before this call.
   */
  start(): void {
    this.unlisten = listen('clipboard://changed', () => this.changed());
    const since = Date.now() - this.createdAt;
    this.schedule(Math.min(DEBOUNCE_MS, Math.max(0, DEBOUNCE_MS - since)));
  }

  /** Ends the subscription and any pending load; answers that arrive later are dropped. */
  override dispose(): void {
    super.dispose();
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
    this.loading = true;
    const { filter, query } = this.state;
    void this.settle(invoke('list_clipboard', { filter, query }), (entries) => {
      if (mine === this.requestCounter) this.update({ entries });
    }).then(() => {
      if (mine !== this.requestCounter) return;
      this.loading = false;
      if (this.changedMeanwhile) {
        this.changedMeanwhile = false;
        this.reload();
      }
    });
  }

  /**
   * A burst of changes (a script copying in a loop) loads the list once per answer rather than once
   * per change: changes that arrive while a load is on its way are covered by one more load after it.
   */
  private changed(): void {
    if (this.loading) {
      this.changedMeanwhile = true;
      return;
    }
    this.reload();
  }

  /** Puts one entry on the clipboard; true once it is there (false on failure or once disposed). */
  copy(id: number): Promise<boolean> {
    return this.settle(invoke('copy_entry', { id }));
  }

  pin(id: number): Promise<boolean> {
    return this.settle(invoke('pin_entry', { id, pinned: true }), () => this.reload());
  }

  unpin(id: number): Promise<boolean> {
    return this.settle(invoke('pin_entry', { id, pinned: false }), () => this.reload());
  }

  remove(id: number): Promise<boolean> {
    return this.settle(invoke('remove_entry', { id }), () => this.reload());
  }

  toggle(id: number): void {
    const { selection } = this.state;
    this.update({ selection: selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id] });
  }

  clearSelection(): void {
    if (this.state.selection.length > 0) this.update({ selection: [] });
  }

  /** Copies every selected entry in selection order; the selection empties whatever the outcome. */
  copyAll(): Promise<boolean> {
    const ids = [...this.state.selection];
    return this.settle(invoke('copy_many', { ids }).finally(() => this.clearSelection()));
  }

  private schedule(delay = DEBOUNCE_MS): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.reload(), delay);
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
