import { useState } from 'react';
import { detectPlatform } from '../platform/detectPlatform';
import { classNames } from '../util/classNames';
import { TitleBarButton } from './TitleBarButton';
import './TitleBar.css';

// The page draws the window's title bar itself. On macOS the window keeps its own controls,
// so the bar is shorter and carries only the label.
export function TitleBar() {
  const [isMac] = useState(() => detectPlatform() === 'macos');
  return (
    <header data-drag-region="true" className={classNames('title-bar', isMac && 'title-bar--macos')}>
      <div className="title-bar__label">KALVOREN</div>
      {!isMac && (
        <>
          <TitleBarButton label="Minimize" command="minimize">
            <path d="M1 6h10" />
          </TitleBarButton>
          <TitleBarButton label="Maximize" command="toggle_maximize">
            <rect x="1.5" y="1.5" width="9" height="9" />
          </TitleBarButton>
          <TitleBarButton label="Close" command="close" danger>
            <path d="M1.5 1.5l9 9M10.5 1.5l-9 9" />
          </TitleBarButton>
        </>
      )}
    </header>
  );
}
