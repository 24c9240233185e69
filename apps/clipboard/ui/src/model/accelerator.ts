// Accelerator texts: naming a key press for the recorder and splitting a stored text into key caps.

/** The parts of a key press the recorder reads (a subset of KeyboardEvent). */
export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Punctuation keys are named by position like letters and digits, so Shift never turns "=" into "+",
// which could not be stored as a key name in a "+"-joined text.
const PUNCTUATION_BY_CODE: Record<string, string> = {
  Comma: ',',
  Minus: '-',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Backquote: '`',
  Equal: '=',
};

/** Whether a text is one character, counted in code points (an astral character is one). */
function isOneCharacter(text: string): boolean {
  return /^.$/su.test(text);
}

/** Name of the non-modifier key of a press, or undefined when the press names no key. */
export function keyName(press: Pick<KeyPress, 'key' | 'code'>): string | undefined {
  const { key, code } = press;
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return key;
  if (code === 'Space' || key === ' ') return 'Space';
  const punctuation = PUNCTUATION_BY_CODE[code];
  if (punctuation) return punctuation;
  // A single character (keypad digits, other punctuation); "+" would break the joined text.
  if (isOneCharacter(key) && key !== '+' && key.trim() !== '') return key.toUpperCase();
  return undefined;
}

/** The accelerator a press records, or undefined while the recorder must keep capturing. */
export function acceleratorFromPress(press: KeyPress, superHeld = false): string | undefined {
  const name = keyName(press);
  if (!name) return undefined;
  const modifiers: string[] = [];
  if (press.metaKey || superHeld) modifiers.push('Super');
  if (press.ctrlKey) modifiers.push('Control');
  if (press.altKey) modifiers.push('Alt');
  if (press.shiftKey) modifiers.push('Shift');
  if (modifiers.length === 0) return undefined;
  return [...modifiers, name].join('+');
}

/** Whether a press or release is of a Super, Meta, Hyper or Windows key. */
export function isSuperKey(press: Pick<KeyPress, 'key' | 'code'>): boolean {
  return /^(Super|Meta|Hyper|OS)$/.test(press.key) || /^(Meta|OS|Super|Hyper)(Left|Right)$/.test(press.code);
}

/**
 * The Super keys held down during a capture. WebKitGTK reports Super as a key of its own and does
 * not set `metaKey` on the presses that follow, so the recorder follows its presses and releases.
 * Left and right keys count apart: releasing one while the other is held keeps Super held.
 */
export class HeldSuperKeys {
  private readonly held = new Set<string>();

  /** Takes a key press or release; answers whether it was of a Super key. */
  take(event: Pick<KeyPress, 'key' | 'code'>, down: boolean): boolean {
    if (!isSuperKey(event)) return false;
    const which = event.code || event.key;
    if (down) this.held.add(which);
    else this.held.delete(which);
    return true;
  }

  get any(): boolean {
    return this.held.size > 0;
  }

  /** Forgets every key, for when releases can no longer be seen (focus lost, capture over). */
  clear(): void {
    this.held.clear();
  }
}

const GLYPHS: Record<string, string> = {
  super: '\u2318',
  cmd: '\u2318',
  command: '\u2318',
  meta: '\u2318',
  cmdorctrl: '\u2318',
  commandorcontrol: '\u2318',
  ctrl: '\u2303',
  control: '\u2303',
  alt: '\u2325',
  option: '\u2325',
  shift: '\u21e7',
};

/** Key caps for an accelerator text; a lone ellipsis when there is none. */
export function keyCaps(accelerator: string | undefined, isMac: boolean): string[] {
  if (!accelerator) return ['\u2026'];
  return accelerator.split('+').map((part) => {
    const glyph = isMac ? GLYPHS[part.toLowerCase()] : undefined;
    if (glyph) return glyph;
    return isOneCharacter(part) ? part.toUpperCase() : part;
  });
}
