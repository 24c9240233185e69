// The bar at the top of both views: a window drag region that ends in the Close button.
import type { ComponentChildren, JSX } from 'preact';
import { appWindow, DRAG_REGION } from '../bridge';
import { unhandled } from '../stores/store';
import { CrossIcon } from './icons';

export interface HeaderButtonProps {
  /** Tooltip and accessible name. */
  label: string;
  onClick: () => void;
  children: ComponentChildren;
}

export function HeaderButton({ label, onClick, children }: HeaderButtonProps): JSX.Element {
  return (
    <button type="button" class="hbtn" title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}

export interface WindowBarProps {
  /** The history view's bar is `lw-bar`, the settings view's `ch-bar`. */
  class: 'lw-bar' | 'ch-bar';
  /** Buttons and title before Close; drag regions of their own where they are not buttons. */
  children: ComponentChildren;
}

export function WindowBar({ class: className, children }: WindowBarProps): JSX.Element {
  return (
    <div class={className} {...DRAG_REGION}>
      {children}
      <HeaderButton label="Close" onClick={() => void appWindow.close().catch(unhandled)}>
        <CrossIcon />
      </HeaderButton>
    </div>
  );
}
