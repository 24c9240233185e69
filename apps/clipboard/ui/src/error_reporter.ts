// Sends every script error and unhandled failure of the page to the program's log.
import { invoke } from './bridge';
import { messageText } from './model/errors';

function log(label: string, text: string): void {
  try {
    invoke('log_client', { level: 'error', message: `[${label}] ${text}` }).catch(() => {});
  } catch {
    // Logging must never raise a new error of its own.
  }
}

/** Installed once at page start, before anything else runs. Returns its removal (for tests). */
export function installErrorReporter(label: string, target: Window = window): () => void {
  const onError = (event: ErrorEvent): void => {
    log(label, `${event.message} @ ${event.filename}:${event.lineno}`);
  };
  const onRejection = (event: PromiseRejectionEvent): void => {
    log(label, `unhandled rejection: ${messageText(event.reason)}`);
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
