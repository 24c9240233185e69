// The history view: header, title, search, filter tabs, the sectioned list and the action bar.
import type { JSX } from 'preact';
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { appWindow, DRAG_REGION } from '../bridge';
import type { ClipboardEntry } from '../bridge/types';
import iconUrl from '../../icons/clipboard-512.png';
import { FILTER_TABS, HistoryStore, headingsShown, pinnedPart, recentPart, tabsHidden } from '../stores/history_store';
import { unhandled, useStore } from '../stores/store';
import { EntryRow } from './entry_row';
import { GearIcon, SearchIcon } from './icons';
import { VirtualList, type ListItem } from './virtual_list';
import { HeaderButton, WindowBar } from './window_bar';

type Item = (ListItem & { kind: 'heading'; text: string }) | (ListItem & { entry: ClipboardEntry });

// First guesses of drawn heights (row plus its 5px gap), corrected by measuring.
const ESTIMATES: Record<string, number> = { heading: 30, text: 63, image: 99, files: 72 };
const estimate = (kind: string): number => ESTIMATES[kind] ?? 63;

export function buildItems(entries: ClipboardEntry[], showHeadings: boolean): Item[] {
  const pinned = pinnedPart(entries);
  const recent = recentPart(entries);
  const items: Item[] = [];
  const add = (entry: ClipboardEntry): void => {
    const kind = entry.kind === 'image' || entry.kind === 'files' ? entry.kind : 'text';
    items.push({ key: `e${entry.id}`, kind, entry });
  };
  if (showHeadings) items.push({ key: 'h-pinned', kind: 'heading', text: 'Pinned' });
  pinned.forEach(add);
  if (showHeadings && recent.length > 0) items.push({ key: 'h-recent', kind: 'heading', text: 'Recent' });
  recent.forEach(add);
  return items;
}

export interface HistoryViewProps {
  openSettings: () => void;
}

export function HistoryView({ openSettings }: HistoryViewProps): JSX.Element {
  const [store] = useState(() => new HistoryStore());
  const state = useStore(store);
  const search = useRef<HTMLInputElement>(null);
  const [openMenus, setOpenMenus] = useState<ReadonlySet<string>>(new Set());

  // Runs as the view is created, so the search field has focus before the first paint.
  useLayoutEffect(() => {
    store.start();
    search.current?.focus();
    const onKey = (event: KeyboardEvent): void => {
      if (event.key !== 'Escape') return;
      if (store.state.selection.length > 0) store.clearSelection();
      else appWindow.close().catch(unhandled);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      store.dispose();
    };
  }, [store]);

  const showHeadings = headingsShown(state);
  const items = useMemo(() => buildItems(state.entries, showHeadings), [state.entries, showHeadings]);
  const selected = useMemo(() => new Set(state.selection), [state.selection]);
  const selectionActive = state.selection.length > 0;

  const onMenu = useCallback((id: number, open: boolean) => {
    setOpenMenus((current) => {
      const key = `e${id}`;
      if (current.has(key) === open) return current;
      const next = new Set(current);
      if (open) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);

  const render = (item: Item) =>
    'entry' in item ? (
      <EntryRow
        entry={item.entry}
        selected={selected.has(item.entry.id)}
        selectionActive={selectionActive}
        actions={store}
        onMenu={onMenu}
      />
    ) : (
      <div class="set-section">{item.text}</div>
    );

  const empty =
    state.entries.length === 0 ? (
      <div class="empty">
        {state.query !== '' ? (
          <div class="empty-text">No matches.</div>
        ) : (
          <>
            <img
              src={iconUrl}
              alt=""
              width={56}
              height={56}
              draggable={false}
              style={{ filter: 'drop-shadow(0 2px 6px rgba(0,0,0,0.22))' }}
            />
            <div class="empty-text">Nothing copied yet.</div>
          </>
        )}
      </div>
    ) : undefined;

  return (
    <div class="window-shell">
      <WindowBar class="lw-bar">
        <div class="drag-space" {...DRAG_REGION} />
        <HeaderButton label="Settings" onClick={openSettings}>
          <GearIcon />
        </HeaderButton>
      </WindowBar>
      <div class="lw-title">Clipboard</div>
      <label class="search">
        <SearchIcon />
        <input
          ref={search}
          type="text"
          placeholder={'Search\u2026'}
          spellcheck={false}
          autocomplete="off"
          value={state.query}
          onInput={(event) => store.setQuery(event.currentTarget.value)}
        />
      </label>
      {!tabsHidden(state) && (
        <div class="tabs" role="tablist" aria-label="Filter by type">
          {FILTER_TABS.map((tab) => (
            <button
              type="button"
              key={tab.id}
              role="tab"
              aria-selected={state.filter === tab.id}
              class={state.filter === tab.id ? 'tab on' : 'tab'}
              onClick={() => store.setFilter(tab.id)}
            >
              {tab.label}
            </button>
          ))}
        </div>
      )}
      <VirtualList className="list" items={items} render={render} before={empty} keep={openMenus} estimate={estimate} />
      {selectionActive && (
        <div class="actionbar">
          <span class="count">{state.selection.length} selected</span>
          <button type="button" class="abtn ghost" onClick={() => store.clearSelection()}>
            Clear
          </button>
          <button type="button" class="abtn primary" onClick={() => void store.copyAll()}>
            Copy all
          </button>
        </div>
      )}
    </div>
  );
}
