// Outside the program (the development server), stands in for the bridge so the page can run alone.
import { createStandIn } from './standin';

export function installStandIn(): void {
  if (window.__bw) return;
  const { host, control } = createStandIn();
  window.__bw = host;
  (window as unknown as { __bwStandIn: unknown }).__bwStandIn = control;
}
