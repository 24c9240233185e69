// The layer of error notices; styles sit on the elements themselves.
import type { CSSProperties, JSX } from 'preact';
import type { NoticesStore } from '../stores/notices_store';
import { useStore } from '../stores/store';

const LAYER: CSSProperties = {
  position: 'fixed',
  top: '12px',
  left: 0,
  right: 0,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: '8px',
  zIndex: 9999,
  pointerEvents: 'none',
};

const NOTICE: CSSProperties = {
  pointerEvents: 'auto',
  cursor: 'pointer',
  maxWidth: 'min(420px, calc(100vw - 32px))',
  padding: '8px 14px',
  borderRadius: '10px',
  background: '#1c1416',
  border: '1px solid rgba(248,113,113,0.35)',
  color: '#fca5a5',
  fontSize: '13px',
  lineHeight: 1.4,
  boxShadow: '0 8px 24px rgba(0,0,0,0.45)',
  overflowWrap: 'anywhere',
  transition: 'opacity 0.4s ease',
};

export function Notices({ store }: { store: NoticesStore }): JSX.Element | null {
  const { notices } = useStore(store);
  if (notices.length === 0) return null;
  return (
    <div class="notices" style={LAYER}>
      {notices.map((notice) => (
        <div
          key={notice.id}
          class="notice"
          role="alert"
          title="Dismiss"
          style={{ ...NOTICE, opacity: notice.leaving ? 0 : 1 }}
          onClick={() => store.dismiss(notice.id)}
        >
          {notice.text}
        </div>
      ))}
    </div>
  );
}
