// The shortcut recorder: a button that shows an accelerator as key caps and records a new one.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { acceleratorFromPress, HeldSuperKeys, keyCaps } from '../model/accelerator';
import { IS_MAC } from '../platform';

export interface RecorderProps {
  accelerator: string | undefined;
  onRecord: (accelerator: string) => void;
}

export function Recorder({ accelerator, onRecord }: RecorderProps): JSX.Element {
  const [capturing, setCapturing] = useState(false);
  const superKeys = useRef(new HeldSuperKeys());

  useEffect(() => {
    if (!capturing) return;
    const held = superKeys.current;
    // Registered on the window's capture phase, so no other key handler of the page sees the press.
    const onKey = (event: KeyboardEvent): void => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (held.take(event, true)) return;
      if (event.key === 'Escape') {
        setCapturing(false);
        return;
      }
      const recorded = acceleratorFromPress(event, held.any);
      if (!recorded) return;
      setCapturing(false);
      onRecord(recorded);
    };
    const onKeyUp = (event: KeyboardEvent): void => {
      held.take(event, false);
    };
    // Releases that happen while the window has no focus never arrive.
    const onBlur = (): void => held.clear();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur);
      held.clear();
    };
  }, [capturing, onRecord]);

  const caps = capturing ? ['Press keys\u2026'] : keyCaps(accelerator, IS_MAC);
  return (
    <button
      type="button"
      class={capturing ? 'recorder capturing' : 'recorder'}
      aria-label="Re-record shortcut"
      onClick={() => setCapturing(true)}
      onBlur={() => setCapturing(false)}
    >
      {caps.map((cap, i) => (
        <span key={i} class="keycap">
          {cap}
        </span>
      ))}
    </button>
  );
}
