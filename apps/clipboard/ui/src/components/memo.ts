// Skips redrawing a component whose props are unchanged (preact/compat's memo without compat's weight).
import { Component, h, type FunctionComponent, type JSX } from 'preact';

export function memo<P extends object>(render: FunctionComponent<P>): FunctionComponent<P> {
  class Memo extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      const current = this.props as Record<string, unknown>;
      const incoming = next as Record<string, unknown>;
      for (const key in incoming) if (key !== 'children' && incoming[key] !== current[key]) return true;
      for (const key in current) if (!(key in incoming)) return true;
      return false;
    }
    override render(props: P): JSX.Element {
      return h(render, props) as JSX.Element;
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}
