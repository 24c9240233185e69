// The settings view: the summon shortcut recorder and clearing the history behind a confirmation.
import type { JSX } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { DRAG_REGION } from '../bridge';
import { SettingsStore } from '../stores/settings_store';
import { useStore } from '../stores/store';
import { BackIcon } from './icons';
import { Recorder } from './recorder';
import { HeaderButton, WindowBar } from './window_bar';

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
      <WindowBar class="ch-bar">
        <HeaderButton label="Back" onClick={back}>
          <BackIcon />
        </HeaderButton>
        <div class="ctitle" {...DRAG_REGION}>
          Settings
        </div>
      </WindowBar>
      <div class="settings-body">
        <div class="set-row">
          <div class="set-text">
            <div class="set-label">Show Clipboard</div>
            <div class="set-hint">Press to open from anywhere</div>
            {state.desktopShortcutNeeded && (
              <div class="set-hint set-note" role="note">
                This desktop gives apps no global shortcut: in its keyboard settings, add one that runs Clipboard to
                bring this window up.
              </div>
            )}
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
        <ClearConfirmation cancel={() => store.setConfirming(false)} confirm={() => void store.confirmClear()} />
      )}
    </div>
  );
}

interface ClearConfirmationProps {
  cancel: () => void;
  confirm: () => void;
}

/**
 * The dimmed layer asking before the history is cleared. The keyboard focus moves onto its safe
 * button as it opens and Tab stays among its buttons, so no key press reaches the view behind it;
 * when it closes, the focus goes back to where it was.
 */
function ClearConfirmation({ cancel, confirm }: ClearConfirmationProps): JSX.Element {
  const card = useRef<HTMLDivElement>(null);
  const safe = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    const before = document.activeElement;
    safe.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  const keepTabInside = (event: KeyboardEvent): void => {
    if (event.key !== 'Tab' || !card.current) return;
    const buttons = [...card.current.querySelectorAll('button')];
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (!first || !last || document.activeElement !== (event.shiftKey ? first : last)) return;
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  };

  return (
    <div
      class="modal-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) cancel();
      }}
      onKeyDown={keepTabInside}
    >
      <div ref={card} class="modal-card" role="dialog" aria-modal="true" aria-labelledby="clear-title">
        <div class="modal-title" id="clear-title">
          Clear history
        </div>
        <div class="modal-text">Clear all clipboard history? Pinned items are kept. This can{'\u2019'}t be undone.</div>
        <div class="modal-actions">
          <button ref={safe} type="button" class="btn-ghost" onClick={cancel}>
            Cancel
          </button>
          <button type="button" class="btn-danger" onClick={confirm}>
            Clear
          </button>
        </div>
      </div>
    </div>
  );
}
