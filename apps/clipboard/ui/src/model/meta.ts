// The meta line under each row: the kind label and the age of the entry.
import type { ClipboardEntry } from '../bridge/types';

/** How many files an entry holds: a long list arrives shortened, with its true count beside it. */
export function fileCount(entry: Pick<ClipboardEntry, 'file_paths' | 'file_count'>): number {
  return entry.file_count ?? entry.file_paths?.length ?? 0;
}

export function kindLabel(entry: Pick<ClipboardEntry, 'kind' | 'file_paths' | 'file_count'>): string {
  if (entry.kind === 'image') return 'Image';
  if (entry.kind === 'files') return fileCount(entry) > 1 ? 'Files' : 'File';
  return 'Text';
}

/** Age text from seconds since the epoch; empty when the entry carries no time. */
export function ageText(createdAt: number | undefined, nowMs: number = Date.now()): string {
  if (!createdAt) return '';
  const d = Math.floor(nowMs / 1000) - createdAt;
  if (d < 60) return 'now';
  if (d < 3600) return `${Math.floor(d / 60)}m`;
  if (d < 86400) return `${Math.floor(d / 3600)}h`;
  return `${Math.floor(d / 86400)}d`;
}

export function metaLine(
  entry: Pick<ClipboardEntry, 'kind' | 'file_paths' | 'file_count' | 'created_at'>,
  nowMs?: number,
): string {
  const label = kindLabel(entry);
  const age = ageText(entry.created_at, nowMs);
  return age ? `${label} \u00b7 ${age}` : label;
}
