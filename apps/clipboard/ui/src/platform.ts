// Facts about the platform the page runs on.

// The page only ever runs in the Linux window. WebKitGTK may present a Mac-like user-agent text for
// site compatibility, so the text is not consulted: Mac-only rows and the Command-key selection
// modifier never apply here.
export const IS_MAC = false;

/** Whether the selection modifier was held: Control, as the page never runs on a Mac. */
export function selectionModifier(event: { ctrlKey: boolean }): boolean {
  return event.ctrlKey;
}
