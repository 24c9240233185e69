// State of the settings view: the stored shortcut, the clear-history confirmation.
import { invoke } from '../bridge';
import { ViewStore } from './store';

export interface SettingsState {
  /** The accelerator last read or saved; undefined until the program has answered. */
  shortcut: string | undefined;
  confirming: boolean;
}

export class SettingsStore extends ViewStore<SettingsState> {
  constructor(fail?: (reason: unknown) => void) {
    super({ shortcut: undefined, confirming: false }, fail);
  }

  /** Reads the values the view shows. */
  open(): void {
    void this.settle(invoke('get_shortcut'), (shortcut) => this.update({ shortcut }));
  }

  /** Stores and registers a new accelerator; the display changes only once the program accepted it. */
  saveShortcut(accelerator: string): Promise<boolean> {
    return this.settle(invoke('set_shortcut', { accelerator }), () => this.update({ shortcut: accelerator }));
  }

  setConfirming(confirming: boolean): void {
    if (confirming !== this.state.confirming) this.update({ confirming });
  }

  /** Closes the confirmation, then clears the history (pinned entries stay). */
  confirmClear(): Promise<boolean> {
    this.setConfirming(false);
    return this.settle(invoke('clear_history'));
  }
}
