import { UpdateBadge } from './UpdateBadge';
import { useUpdateWatcher } from './useUpdateWatcher';

// Lives as long as the conversation panel: its first check runs when the panel mounts.
export function UpdateWatcher() {
  const { state, install, restart } = useUpdateWatcher();
  return <UpdateBadge state={state} install={install} restart={restart} />;
}
