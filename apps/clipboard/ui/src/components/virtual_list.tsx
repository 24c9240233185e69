// A scrolling list that draws only the items in view (plus a margin), keeping the focused item and an
// item with an open menu drawn wherever they are, so focus order and menus behave as in a full list.
import type { ComponentChildren, JSX, TargetedEvent } from 'preact';
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

export interface ListItem {
  key: string;
  /** Items of one kind share a height estimate until they have been measured. */
  kind: string;
}

export interface VirtualListProps<T extends ListItem> {
  items: readonly T[];
  render: (item: T) => ComponentChildren;
  /** Drawn before the items (the empty state). */
  before?: ComponentChildren;
  /** Keys that must stay drawn (an open menu). */
  keep?: ReadonlySet<string>;
  className?: string;
  /** Guess of an unmeasured item's height by kind, in pixels. */
  estimate: (kind: string) => number;
  overscanPx?: number;
}

/** Index of the first item whose bottom lies below `y` (offsets holds n+1 prefix sums). */
export function firstBelow(offsets: ArrayLike<number>, count: number, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function VirtualList<T extends ListItem>(props: VirtualListProps<T>): JSX.Element {
  const { items, render, before, keep, className, estimate, overscanPx = 480 } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  const kindHeights = useRef(new Map<string, number>());
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);
  const [focusedKey, setFocusedKey] = useState<string | undefined>(undefined);
  const [layoutTick, setLayoutTick] = useState(0);

  const offsets = useMemo(() => {
    const result = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) {
      const item = items[i]!;
      const height = measured.current.get(item.key) ?? kindHeights.current.get(item.kind) ?? estimate(item.kind);
      result[i + 1] = result[i]! + height;
    }
    return result;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- layoutTick counts the changes of the heights in refs
  }, [items, layoutTick, estimate]);

  const indexByKey = useMemo(() => new Map(items.map((item, i) => [item.key, i])), [items]);
  const count = items.length;
  const first = firstBelow(offsets, count, scrollTop - overscanPx);
  const last = Math.min(count, firstBelow(offsets, count, scrollTop + viewport + overscanPx) + 1);
  const drawn: number[] = [];
  const extra: number[] = [];
  if (focusedKey !== undefined || (keep && keep.size > 0)) {
    for (let i = 0; i < count; i++) {
      if (i >= first && i < last) continue;
      const key = items[i]!.key;
      if (key === focusedKey || keep?.has(key)) extra.push(i);
    }
  }
  for (const i of extra) if (i < first) drawn.push(i);
  for (let i = first; i < last; i++) drawn.push(i);
  for (const i of extra) if (i >= last) drawn.push(i);

  const children: ComponentChildren[] = [];
  let y = 0;
  for (const i of drawn) {
    const gap = offsets[i]! - y;
    if (gap > 0) children.push(<div key={`gap-${i}`} class="vgap" style={{ height: `${gap}px` }} />);
    const item = items[i]!;
    children.push(
      <div key={item.key} class="vitem" data-key={item.key}>
        {render(item)}
      </div>,
    );
    y = offsets[i + 1]!;
  }
  const tail = offsets[count]! - y;
  if (tail > 0) children.push(<div key="gap-end" class="vgap" style={{ height: `${tail}px` }} />);

  // Moving a focused row within the list (it moved up in the history) makes the browser drop its focus;
  // remember what had focus before this draw to give it back afterwards.
  const focusedBefore = useRef<HTMLElement | null>(null);
  const active = typeof document === 'undefined' ? null : document.activeElement;
  focusedBefore.current = active instanceof HTMLElement && scroller.current?.contains(active) ? active : null;

  // Measure what was drawn. Only an item whose height differs from the one the offsets gave it (its
  // own measured height, else its kind's guess) draws again: a first measurement that matches the
  // guess redraws nothing, so the first draw costs one pass. The kind's height is the latest
  // measurement of that kind, a guess for items never measured; rows of one kind may differ (text
  // that falls back to a taller font), so comparing with it would redraw without end.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- each draw is measured; a changed height draws again
  useLayoutEffect(() => {
    const root = scroller.current;
    if (!root) return;
    const lost = focusedBefore.current;
    if (lost && lost.isConnected && root.contains(lost) && document.activeElement !== lost) {
      lost.focus({ preventScroll: true });
    }
    let changed = false;
    for (const node of root.children) {
      if (!(node instanceof HTMLElement) || !node.classList.contains('vitem')) continue;
      const key = node.dataset.key!;
      const i = indexByKey.get(key);
      if (i === undefined) continue;
      const height = node.getBoundingClientRect().height;
      if (Math.abs(offsets[i + 1]! - offsets[i]! - height) > 0.5) changed = true;
      measured.current.set(key, height);
      kindHeights.current.set(items[i]!.kind, height);
    }
    if (changed) setLayoutTick((t) => t + 1);
  });

  // Forget the heights of items that have left the list.
  useLayoutEffect(() => {
    for (const key of measured.current.keys()) if (!indexByKey.has(key)) measured.current.delete(key);
  }, [indexByKey]);

  useLayoutEffect(() => {
    const root = scroller.current;
    if (!root) return;
    setViewport(root.clientHeight || 600);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewport(root.clientHeight || 600));
    observer.observe(root);
    return () => observer.disconnect();
  }, []);

  const onScroll = useCallback((event: TargetedEvent<HTMLDivElement>) => {
    setScrollTop(event.currentTarget.scrollTop);
  }, []);

  const onFocusIn = useCallback((event: FocusEvent) => {
    const target = event.target;
    const host = target instanceof Element ? target.closest<HTMLElement>('.vitem') : null;
    setFocusedKey(host?.dataset.key);
  }, []);

  const onFocusOut = useCallback((event: FocusEvent) => {
    const next = event.relatedTarget as HTMLElement | null;
    if (!next || !scroller.current?.contains(next)) setFocusedKey(undefined);
  }, []);

  return (
    <div ref={scroller} class={className} onScroll={onScroll} onFocusIn={onFocusIn} onFocusOut={onFocusOut}>
      {before}
      {children}
    </div>
  );
}
