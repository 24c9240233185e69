// State of the settings view: the stored shortcut, the clear-history confirmation.
import { invoke } from '../bridge';
import { Store, unhandled } from './store';

export interface SettingsState {
  /** The accelerator last read or saved; undefined until the program has answered. */
  shortcut: string | undefined;
  confirming: boolean;
}

export class SettingsStore extends Store<SettingsState> {
  private disposed = false;

  constructor(private readonly fail: (reason: unknown) => void = unhandled) {
    super({ shortcut: undefined, confirming: false });
  }

  /** Reads the values the view shows. */
  open(): void {
    invoke('get_shortcut').then((shortcut) => {
      if (!this.disposed) this.update({ shortcut });
    }, this.fail);
  }

  dispose(): void {
    this.disposed = true;
  }

  /** Stores and registers a new accelerator; the display changes only once the program accepted it. */
  saveShortcut(accelerator: string): Promise<void> {
    return invoke('set_shortcut', { accelerator }).then(() => {
      if (!this.disposed) this.update({ shortcut: accelerator });
    }, this.fail);
  }

  setConfirming(confirming: boolean): void {
    if (confirming !== this.state.confirming) this.update({ confirming });
  }

  /** Closes the confirmation, then clears the history (pinned entries stay). */
  confirmClear(): Promise<void> {
    this.setConfirming(false);
    return invoke('clear_history').then(() => {}, this.fail);
  }
}
