// Short-lived error notices at the top of the window, and the page-wide sources that raise them.
import { listen } from '../bridge';
import { isNoise, messageText } from '../model/errors';
import { Store } from './store';

export const LEAVE_AFTER_MS = 6600;
export const REMOVE_AFTER_MS = 7000;

export interface Notice {
  id: number;
  text: string;
  leaving: boolean;
}

export class NoticesStore extends Store<{ notices: Notice[] }> {
  private nextId = 0;
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor() {
    super({ notices: [] });
  }

  /** Shows a notice for an error value unless it is bridge noise. */
  add(value: unknown): void {
    const text = messageText(value);
    if (isNoise(text)) return;
    const id = this.nextId++;
    this.update({ notices: [...this.state.notices, { id, text, leaving: false }] });
    this.after(LEAVE_AFTER_MS, () =>
      this.update({ notices: this.state.notices.map((n) => (n.id === id ? { ...n, leaving: true } : n)) }),
    );
    this.after(REMOVE_AFTER_MS, () => this.dismiss(id));
  }

  dismiss(id: number): void {
    if (this.state.notices.some((n) => n.id === id)) {
      this.update({ notices: this.state.notices.filter((n) => n.id !== id) });
    }
  }

  /** Cancels every pending timer. */
  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  private after(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }
}

/** Feeds unhandled rejections, script errors and the program's bw-error events into the notices. */
export function attachNoticeSources(store: NoticesStore, target: Window = window): () => void {
  const onRejection = (event: PromiseRejectionEvent): void => {
    console.error(event.reason);
    event.preventDefault();
    store.add(event.reason);
  };
  const onError = (event: ErrorEvent): void => {
    store.add(event.error ?? event.message);
  };
  target.addEventListener('unhandledrejection', onRejection);
  target.addEventListener('error', onError);
  const unlisten = listen('bw-error', (payload) => store.add(payload));
  return () => {
    target.removeEventListener('unhandledrejection', onRejection);
    target.removeEventListener('error', onError);
    unlisten();
  };
}
