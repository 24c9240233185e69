// The settings view: the summon shortcut recorder and clearing the history behind a confirmation.
import type { JSX } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { appWindow, DRAG_REGION } from '../bridge';
import { SettingsStore } from '../stores/settings_store';
import { unhandled, useStore } from '../stores/store';
import { BackIcon, CrossIcon } from './icons';
import { Recorder } from './Recorder';

export interface SettingsViewProps {
  back: () => void;
}

export function SettingsView({ back }: SettingsViewProps): JSX.Element {
  const [store] = useState(() => new SettingsStore());
  const state = useStore(store);

  useEffect(() => {
    store.open();
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === 'Escape') back();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      store.dispose();
    };
  }, [store, back]);

  const onRecord = useCallback((accelerator: string) => void store.saveShortcut(accelerator), [store]);

  return (
    <div class="window-shell">
      <div class="ch-bar" {...DRAG_REGION}>
        <button type="button" class="hbtn" title="Back" aria-label="Back" onClick={back}>
          <BackIcon />
        </button>
        <div class="ctitle" {...DRAG_REGION}>
          Settings
        </div>
        <button
          type="button"
          class="hbtn"
          title="Close"
          aria-label="Close"
          onClick={() => appWindow.close().catch(unhandled)}
        >
          <CrossIcon />
        </button>
      </div>
      <div class="settings-body">
        <div class="set-row">
          <div class="set-text">
            <div class="set-label">Show Clipboard</div>
            <div class="set-hint">Press to open from anywhere</div>
          </div>
          <Recorder accelerator={state.shortcut} onRecord={onRecord} />
        </div>
        <div class="set-row">
          <div class="set-text">
            <div class="set-label">Clear history</div>
            <div class="set-hint">Your copies are kept on this device only.</div>
          </div>
          <button type="button" class="btn-danger sm" onClick={() => store.setConfirming(true)}>
            Clear
          </button>
        </div>
      </div>
      {state.confirming && (
        <div
          class="modal-overlay"
          onMouseDown={(event) => {
            if (event.target === event.currentTarget) store.setConfirming(false);
          }}
        >
          <div class="modal-card" role="dialog" aria-modal="true" aria-labelledby="clear-title">
            <div class="modal-title" id="clear-title">
              Clear history
            </div>
            <div class="modal-text">Clear all clipboard history? Pinned items are kept. This can{'\u2019'}t be undone.</div>
            <div class="modal-actions">
              <button type="button" class="btn-ghost" onClick={() => store.setConfirming(false)}>
                Cancel
              </button>
              <button type="button" class="btn-danger" onClick={() => void store.confirmClear()}>
                Clear
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
