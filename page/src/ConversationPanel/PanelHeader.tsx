import { UpdateWatcher } from '../UpdateBadge/UpdateWatcher';

interface PanelHeaderProps {
  versionLabel: string;
}

export function PanelHeader({ versionLabel }: PanelHeaderProps) {
  return (
    <header className="panel-header">
      <div className="panel-header__group panel-header__group--left">
        <span className="panel-header__version">{versionLabel}</span>
        <UpdateWatcher />
      </div>
      <div className="panel-header__group panel-header__group--right">
        <span className="panel-header__dot" aria-hidden="true" />
        <span>engine offline</span>
      </div>
    </header>
  );
}
