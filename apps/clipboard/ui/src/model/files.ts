// File pills: base names, extensions, badge colours and size texts of a files entry.

export function baseName(path: string): string {
  const slashed = path.replace(/\\/g, '/').replace(/\/+$/, '');
  const cut = slashed.lastIndexOf('/');
  return cut < 0 ? slashed : slashed.slice(cut + 1);
}

/** Lower-case extension after the last dot of the base name; none for dot files and dotless names. */
export function extension(path: string): string | undefined {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : undefined;
}

const EXTENSION_COLOURS: Record<string, string> = {};
for (const [colour, list] of [
  ['#e0524d', 'pdf'],
  ['#2b7de9', 'docx doc'],
  ['#1a7f4b', 'xlsx xls csv'],
  ['#e8833a', 'pptx ppt'],
  ['#6b7280', 'txt md'],
  ['#16a06a', 'png jpg jpeg gif svg heic webp'],
  ['#7a7f87', 'zip rar dmg tar gz'],
  ['#8b5cf6', 'mp4 mov'],
  ['#d6457d', 'mp3 wav'],
  ['#5b6ee1', 'js ts tsx jsx py rs json html'],
] as const) {
  for (const ext of list.split(' ')) EXTENSION_COLOURS[ext] = colour;
}

const FALLBACK_PALETTE = [
  '#e07a4d',
  '#5aa469',
  '#4d8de0',
  '#b563c9',
  '#d6925a',
  '#5fb6c9',
  '#c95f8b',
  '#7a8a5a',
  '#8a6ad0',
  '#5a8aa0',
] as const;

export const FOLDER_COLOUR = '#5b9bd5';
export const PLAIN_FILE_COLOUR = '#9aa0a8';

/** 31-multiplier hash over UTF-16 code units, kept to an unsigned 32-bit value. */
export function extensionHash(ext: string): number {
  let h = 0;
  for (let i = 0; i < ext.length; i++) h = (Math.imul(h, 31) + ext.charCodeAt(i)) >>> 0;
  return h;
}

export function extensionColour(ext: string): string {
  return EXTENSION_COLOURS[ext] ?? FALLBACK_PALETTE[extensionHash(ext) % 10]!;
}

export type Badge =
  | { glyph: 'folder'; colour: string }
  | { glyph: 'document'; colour: string }
  | { glyph: 'label'; label: string; colour: string };

export function fileBadge(path: string, isDir: boolean | undefined): Badge {
  if (isDir) return { glyph: 'folder', colour: FOLDER_COLOUR };
  const ext = extension(path);
  if (ext) return { glyph: 'label', label: ext.slice(0, 4).toUpperCase(), colour: extensionColour(ext) };
  return { glyph: 'document', colour: PLAIN_FILE_COLOUR };
}

/** Human size: bytes, whole kilobytes, then megabytes with one decimal below ten. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const k = bytes / 1024;
  if (k < 1024) return `${roundHalfUp(k)} KB`;
  const m = k / 1024;
  if (m < 10) return `${(roundHalfUp(m * 10) / 10).toFixed(1)} MB`;
  return `${roundHalfUp(m)} MB`;
}

function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}
