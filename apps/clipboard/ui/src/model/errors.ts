// Turning error values into the texts shown and logged, and the rule that drops the bridge's noise.

export function messageText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object' && 'message' in value && typeof value.message === 'string') {
    return value.message;
  }
  return String(value);
}

/** Messages the host's event bridge produces while ending subscriptions mean nothing to the user. */
export function isNoise(message: string): boolean {
  return message.includes('listeners[eventId]') || /\bhandlerId\b/.test(message);
}
