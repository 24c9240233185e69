// The page's only door to the program: typed commands, events and window operations over window.__bw.
import type { BwHost, CommandArgs, CommandName, CommandResult, EventName, Events, Unlisten } from './types';

export type * from './types';

function host(): BwHost {
  const bw = window.__bw;
  if (!bw) throw new Error('the window bridge is not available');
  return bw;
}

/** Calls one of the program's commands; rejects with the program's failure text. */
export function invoke<K extends CommandName>(
  name: K,
  ...args: CommandArgs<K> extends Record<string, never> ? [] : [CommandArgs<K>]
): Promise<CommandResult<K>> {
  try {
    return host().invoke(name, args[0] ?? {}) as Promise<CommandResult<K>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a program event; the returned function ends the subscription. */
export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Unlisten {
  return host().listen(event, handler as (payload: unknown) => void);
}

/** The label of the window the page is shown in ("main"). */
export function windowLabel(): string {
  return window.__bw?.label ?? 'main';
}

function windowCall(operation: (w: BwHost['window']) => Promise<void>): Promise<void> {
  try {
    return operation(host().window);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Operations on the page's own window; each rejects with the program's failure text. */
export const appWindow = {
  show: (): Promise<void> => windowCall((w) => w.show()),
  setFocus: (): Promise<void> => windowCall((w) => w.setFocus()),
  close: (): Promise<void> => windowCall((w) => w.close()),
};

/** Marker attribute the program's injected script turns into window moves. */
export const DRAG_REGION = { 'data-bw-drag-region': '' } as const;
