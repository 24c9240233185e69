// The page root: the error notices above the current view, and the summon event.
import type { JSX } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { appWindow, listen } from '../bridge';
import { attachNoticeSources, NoticesStore } from '../stores/notices_store';
import { unhandled } from '../stores/store';
import { HistoryView } from './history_view';
import { Notices } from './notices';
import { SettingsView } from './settings_view';

export type View = 'list' | 'settings';

export function App(): JSX.Element {
  const [view, setView] = useState<View>('list');
  const [notices] = useState(() => new NoticesStore());
  const revealed = useRef(false);

  // Error sources and the summon event are attached as the root is created, before the first paint.
  useLayoutEffect(() => {
    const detach = attachNoticeSources(notices);
    const unlisten = listen('clipboard://summoned', () => setView('list'));
    return () => {
      unlisten();
      detach();
      notices.dispose();
    };
  }, [notices]);

  // The window is shown once the page has drawn itself, then takes the keyboard focus.
  useEffect(() => {
    if (!revealed.current) {
      revealed.current = true;
      appWindow
        .show()
        .then(() => appWindow.setFocus())
        .catch(unhandled);
    }
  }, []);

  const openSettings = useCallback(() => setView('settings'), []);
  const back = useCallback(() => setView('list'), []);

  return (
    <>
      <Notices store={notices} />
      {view === 'list' ? <HistoryView openSettings={openSettings} /> : <SettingsView back={back} />}
    </>
  );
}
