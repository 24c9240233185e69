// One history entry: its body by kind, the meta line, the tick box, the "Copied" pill and the row menu.
import type { JSX } from 'preact';
import { memo } from './memo';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ClipboardEntry } from '../bridge/types';
import { baseName, fileBadge, sizeText } from '../model/files';
import { fileCount, metaLine } from '../model/meta';
import { selectionModifier } from '../platform';
import type { EntryActions } from '../stores/history_store';
import { thumbnail } from '../stores/thumbnails';
import { BinIcon, DocumentIcon, DotsIcon, FolderIcon, PinIcon, TickIcon } from './icons';

export const COPIED_MS = 1000;

export interface EntryRowProps {
  entry: ClipboardEntry;
  selected: boolean;
  selectionActive: boolean;
  actions: EntryActions;
  /** Told when the row's menu opens or closes, so the list keeps the row drawn meanwhile. */
  onMenu?: (id: number, open: boolean) => void;
}

function Thumbnail({ path }: { path: string | undefined }): JSX.Element {
  const [url, setUrl] = useState('');
  useEffect(() => {
    setUrl('');
    if (!path) return;
    let current = true;
    thumbnail(path).then(
      (dataUrl) => {
        if (current) setUrl(dataUrl);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [path]);
  return <div class="thumb">{url && <img src={url} alt="" draggable={false} />}</div>;
}

function FilesBody({ entry }: { entry: ClipboardEntry }): JSX.Element {
  const paths = entry.file_paths ?? [];
  const first = paths[0];
  const isDir = entry.file_is_dir?.[0];
  const size = entry.file_sizes?.[0];
  const badge = first === undefined ? undefined : fileBadge(first, isDir);
  return (
    <div class="fpills">
      {first !== undefined && badge && (
        <span class="fpill" title={first}>
          <span class="b" style={{ background: badge.colour }}>
            {badge.glyph === 'label' ? badge.label : badge.glyph === 'folder' ? <FolderIcon /> : <DocumentIcon />}
          </span>
          <span class="nm">{baseName(first)}</span>
          {!isDir && size !== undefined && size > 0 && <span class="sz">{sizeText(size)}</span>}
        </span>
      )}
      {fileCount(entry) > 1 && <span class="nfiles">{fileCount(entry)} FILES</span>}
    </div>
  );
}

function EntryRowImpl({ entry, selected, selectionActive, actions, onMenu }: EntryRowProps): JSX.Element {
  const [menuOpen, setMenuOpenState] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  const alive = useRef(true);
  const menu = useRef<HTMLDivElement>(null);
  const [menuUp, setMenuUp] = useState(false);

  // A menu that would run past the bottom of the list opens upwards, mirrored on the row.
  useLayoutEffect(() => {
    if (!menuOpen) {
      setMenuUp(false);
      return;
    }
    const box = menu.current?.getBoundingClientRect();
    const row = menu.current?.parentElement?.getBoundingClientRect();
    const list = menu.current?.closest('.list')?.getBoundingClientRect();
    if (!box || !row || !list) return;
    const roomAbove = row.bottom - 38 - box.height - list.top;
    if (box.bottom > list.bottom && roomAbove >= 0) setMenuUp(true);
  }, [menuOpen]);

  // A row that leaves the list tells it, through the props it was last drawn with, that its menu is closed.
  const menuClosedOnRemoval = useRef<() => void>();
  menuClosedOnRemoval.current = () => onMenu?.(entry.id, false);
  useEffect(
    () => () => {
      alive.current = false;
      clearTimeout(copiedTimer.current);
      menuClosedOnRemoval.current?.();
    },
    [],
  );

  const setMenuOpen = (open: boolean): void => {
    setMenuOpenState(open);
    onMenu?.(entry.id, open);
  };

  const activate = (modified: boolean): void => {
    if (modified || selectionActive) {
      actions.toggle(entry.id);
      return;
    }
    void actions.copy(entry.id).then((copied) => {
      if (!copied || !alive.current) return;
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    });
  };

  const choose = (action: 'pin' | 'unpin' | 'remove'): void => {
    setMenuOpen(false);
    void actions[action](entry.id);
  };

  const stop = (event: Event): void => event.stopPropagation();
  const meta = <div class="meta">{metaLine(entry)}</div>;
  let body: JSX.Element;
  if (entry.kind === 'image') {
    body = (
      <div class="imgcard">
        <Thumbnail path={entry.image_path} />
        {meta}
      </div>
    );
  } else if (entry.kind === 'files') {
    body = (
      <div class="body">
        <FilesBody entry={entry} />
        {meta}
      </div>
    );
  } else {
    body = (
      <div class="body">
        <div class="content">{entry.text ?? ''}</div>
        {meta}
      </div>
    );
  }

  const classes = ['item'];
  if (selected) classes.push('sel');
  if (copied) classes.push('is-copied');

  return (
    <div
      class={classes.join(' ')}
      tabIndex={0}
      data-id={entry.id}
      onClick={(event) => activate(selectionModifier(event))}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' || event.target !== event.currentTarget) return;
        event.preventDefault();
        activate(selectionModifier(event));
      }}
    >
      {selectionActive && (
        <button
          type="button"
          class="check"
          role="checkbox"
          aria-checked={selected}
          aria-label={selected ? 'Deselect' : 'Select'}
          onClick={(event) => {
            event.stopPropagation();
            actions.toggle(entry.id);
          }}
        >
          <TickIcon />
        </button>
      )}
      {body}
      {copied ? (
        <span class="copied-pill">
          <TickIcon stroke={2.4} />
          Copied
        </span>
      ) : (
        <button
          type="button"
          class="kebab"
          aria-label="More actions"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(event) => {
            event.stopPropagation();
            setMenuOpen(!menuOpen);
          }}
        >
          <DotsIcon />
        </button>
      )}
      {menuOpen && (
        <>
          <div
            class="menu-backdrop"
            onClick={(event) => {
              event.stopPropagation();
              setMenuOpen(false);
            }}
          />
          <div ref={menu} class={menuUp ? 'row-menu up' : 'row-menu'} role="menu" onClick={stop}>
            <button type="button" role="menuitem" onClick={() => choose(entry.pinned ? 'unpin' : 'pin')}>
              <PinIcon />
              {entry.pinned ? 'Unpin' : 'Pin'}
            </button>
            <button type="button" role="menuitem" class="danger" onClick={() => choose('remove')}>
              <BinIcon />
              Remove
            </button>
          </div>
        </>
      )}
    </div>
  );
}

export const EntryRow = memo(EntryRowImpl);
