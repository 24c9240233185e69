// Page entry: the error reporter first, then (in development only) the bridge stand-in, then the root.
import { render } from 'preact';
import { windowLabel } from './bridge';
import { App } from './components/app';
import { installErrorReporter } from './error_reporter';
import './styles.css';

async function start(): Promise<void> {
  installErrorReporter(windowLabel());
  // Development builds only: release builds drop this branch and the stand-in with it.
  if (import.meta.env.DEV) (await import('./bridge/dev')).installStandIn();
  render(<App />, document.getElementById('root')!);
}

void start();
