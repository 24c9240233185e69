import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VirtualList, type ListItem } from './virtual_list';

// happy-dom lays nothing out: each drawn item reports its own height if it has one, else the height its
// kind is given here.
const drawnHeights: Record<string, number> = {};
const items = (count: number, kind: string): ListItem[] =>
  Array.from({ length: count }, (_, i) => ({ key: `k${i}`, kind }));
const gaps = () => [...document.querySelectorAll<HTMLElement>('.vgap')].map((gap) => gap.style.height);

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const body = this.firstElementChild as HTMLElement | null;
    const own = body?.dataset.height;
    const height = own === undefined ? (drawnHeights[body?.dataset.kind ?? ''] ?? 0) : Number(own);
    return { height, width: 300, top: 0, left: 0, right: 300, bottom: height, x: 0, y: 0 } as DOMRect;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('virtual list', () => {
  function draw(list: ListItem[], estimate: number, heightOf?: (key: string) => number) {
    const drawn: string[] = [];
    render(
      <VirtualList
        items={list}
        estimate={() => estimate}
        render={(item) => {
          drawn.push(item.key);
          // A list that never settles would hold the test in its draw loop: end it with a failure.
          if (drawn.length > 5000) throw new Error('the list keeps drawing');
          return (
            <div data-kind={item.kind} data-height={heightOf?.(item.key)}>
              {item.key}
            </div>
          );
        }}
      />,
    );
    return drawn;
  }

  it('draws each item once when the guess was right', async () => {
    drawnHeights.row = 50;
    const drawn = draw(items(200, 'row'), 50);
    await act(async () => {});
    // 600px of view and 480px below it: the first 22 rows, then one gap for the other 178.
    expect(drawn.length).toBe(22);
    expect(new Set(drawn).size).toBe(22);
    expect(gaps()).toEqual([`${178 * 50}px`]);
  });

  it('draws again with the measured height when the guess was wrong', async () => {
    drawnHeights.row = 80;
    draw(items(200, 'row'), 50);
    await act(async () => {});
    const drawnNow = document.querySelectorAll('.vitem').length;
    expect(gaps()).toEqual([`${(200 - drawnNow) * 80}px`]);
  });

  it('settles when drawn items of one kind differ in height', async () => {
    // Every third row is taller (its text falls back to a taller font): each row is drawn on the
    // guess, then once more where the measured heights put it, and never again.
    const drawn = draw(items(200, 'row'), 50, (key) => (Number(key.slice(1)) % 3 === 0 ? 71 : 50));
    await act(async () => {});
    const draws = new Map<string, number>();
    for (const key of drawn) draws.set(key, (draws.get(key) ?? 0) + 1);
    expect(Math.max(...draws.values())).toBeLessThanOrEqual(2);
  });
});
