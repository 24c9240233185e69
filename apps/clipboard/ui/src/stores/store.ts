// A minimal observable state holder; components read it through useStore.
import { useEffect, useState } from 'preact/hooks';

export class Store<S extends object> {
  private listeners = new Set<() => void>();

  constructor(private current: S) {}

  get state(): S {
    return this.current;
  }

  protected update(patch: Partial<S>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

/**
 * The store of a view, which lives from the view's creation until it is discarded. Its commands
 * answer through `settle`: an answer that arrives after the view was discarded is dropped whether it
 * succeeded or failed, since it no longer belongs to anything on screen.
 */
export class ViewStore<S extends object> extends Store<S> {
  protected disposed = false;

  /** `fail` receives every failed command; by default it surfaces as an unhandled rejection. */
  constructor(
    initial: S,
    private readonly fail: (reason: unknown) => void = unhandled,
  ) {
    super(initial);
  }

  /** Ends the view's life: answers that arrive later are dropped. */
  dispose(): void {
    this.disposed = true;
  }

  /** Applies a command's answer while the view lives; true when it succeeded and was applied. */
  protected settle<T>(call: Promise<T>, apply: (value: T) => void = () => {}): Promise<boolean> {
    return call.then(
      (value) => {
        if (this.disposed) return false;
        apply(value);
        return true;
      },
      (reason: unknown) => {
        if (!this.disposed) this.fail(reason);
        return false;
      },
    );
  }
}

/** Re-renders the calling component whenever the store changes. */
export function useStore<S extends object>(store: Store<S>): S {
  const [, setState] = useState(store.state);
  useEffect(() => {
    setState(store.state);
    return store.subscribe(() => setState(store.state));
  }, [store]);
  return store.state;
}

/** Hands a failure on as an unhandled rejection, where the error reporter and the notices pick it up. */
export function unhandled(reason: unknown): void {
  void Promise.reject(reason);
}
