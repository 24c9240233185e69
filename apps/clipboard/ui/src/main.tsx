// Page entry: the error reporter first, then (in development only) the bridge stand-in, then the root.
import { render } from 'preact';
import { windowLabel } from './bridge';
import { App } from './components/App';
import { installErrorReporter } from './error_reporter';
import './styles.css';

async function start(): Promise<void> {
  installErrorReporter(windowLabel());
  if (import.meta.env.DEV && !window.__bw) {
    const { createStandIn } = await import('./bridge/standin');
    const { host, control } = createStandIn();
    window.__bw = host;
    (window as unknown as { __bwStandIn: unknown }).__bwStandIn = control;
  }
  render(<App />, document.getElementById('root')!);
}

void start();
