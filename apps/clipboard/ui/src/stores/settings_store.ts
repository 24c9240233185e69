// State of the settings view: the stored shortcut and whether it reaches every program, the
// clear-history confirmation.
import { invoke } from '../bridge';
import { ViewStore } from './store';

export interface SettingsState {
  /** The accelerator last read or saved; undefined until the program has answered. */
  shortcut: string | undefined;
  /** True once the program said the combination cannot fire over every program of this desktop. */
  desktopShortcutNeeded: boolean;
  confirming: boolean;
}

export class SettingsStore extends ViewStore<SettingsState> {
  constructor(fail?: (reason: unknown) => void) {
    super({ shortcut: undefined, desktopShortcutNeeded: false, confirming: false }, fail);
  }

  /** Reads the values the view shows. */
  open(): void {
    void this.settle(invoke('get_shortcut'), (shortcut) => this.update({ shortcut }));
    this.readStatus();
  }

  /** Stores and registers a new accelerator; the display changes only once the program accepted it. */
  saveShortcut(accelerator: string): Promise<boolean> {
    const saved = this.settle(invoke('set_shortcut', { accelerator }), () => this.update({ shortcut: accelerator }));
    // A new registration may reach further or less far than the last one.
    void saved.then(() => this.readStatus());
    return saved;
  }

  /**
   * Reads whether the combination reaches every program. The answer only adds a hint, so a
   * program that cannot tell (an older one without the command) leaves the view as it is and
   * shows no notice.
   */
  private readStatus(): void {
    invoke('get_shortcut_status').then(
      (status) => {
        const desktopShortcutNeeded = !status.system_wide;
        if (!this.disposed && desktopShortcutNeeded !== this.state.desktopShortcutNeeded) {
          this.update({ desktopShortcutNeeded });
        }
      },
      () => {},
    );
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
