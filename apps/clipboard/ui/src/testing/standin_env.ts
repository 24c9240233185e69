// Test helper: installs a fresh bridge stand-in as window.__bw.
import type { ClipboardEntry } from '../bridge/types';
import { createStandIn, type StandInControl } from '../bridge/standin';

export function installStandIn(entries: ClipboardEntry[] = []): StandInControl {
  const { host, control } = createStandIn(entries);
  window.__bw = host;
  return control;
}

export function entry(id: number, patch: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return { id, seq: id, kind: 'text', text: `entry ${id}`, created_at: 0, pinned: false, ...patch };
}

/** Names of the commands called so far, optionally only those of one name with their arguments. */
export function callsOf(control: StandInControl, name: string): Array<Record<string, unknown>> {
  return control.calls.filter((c) => c.name === name).map((c) => c.args);
}
