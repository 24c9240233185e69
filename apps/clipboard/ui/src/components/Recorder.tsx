// The shortcut recorder: a button that shows an accelerator as key caps and records a new one.
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { acceleratorFromPress, keyCaps } from '../model/accelerator';
import { IS_MAC } from '../platform';

export interface RecorderProps {
  accelerator: string | undefined;
  onRecord: (accelerator: string) => void;
}

export function Recorder({ accelerator, onRecord }: RecorderProps): JSX.Element {
  const [capturing, setCapturing] = useState(false);

  useEffect(() => {
    if (!capturing) return;
    // Registered on the window's capture phase, so no other key handler of the page sees the press.
    const onKey = (event: KeyboardEvent): void => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape') {
        setCapturing(false);
        return;
      }
      const recorded = acceleratorFromPress(event);
      if (!recorded) return;
      setCapturing(false);
      onRecord(recorded);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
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
