// One animated piece of the page per scene, mounted alone so its ticks can be measured
// without the others: ?scene=field, ?scene=head&mode=thinking|speaking|idle, ?scene=stream.
import { createRoot } from 'react-dom/client';
import '../../src/styles/fonts.css';
import '../../src/styles/tokens.css';
import '../../src/styles/base.css';
import { ConversationPanel } from '../../src/ConversationPanel/ConversationPanel';
import type { ConversationMode } from '../../src/ConversationPanel/mode';
import { GlyphField } from '../../src/GlyphField/GlyphField';
import { HeadLogo } from '../../src/HeadLogo/HeadLogo';

const params = new URLSearchParams(location.search);
const scene = params.get('scene');

function Scene() {
  if (scene === 'field') {
    return (
      <div style={{ position: 'relative', width: 974, height: 642, background: '#171717', overflow: 'hidden' }}>
        <GlyphField />
      </div>
    );
  }
  if (scene === 'head') return <HeadLogo mode={(params.get('mode') ?? 'idle') as ConversationMode} size="large" />;
  // The content area of a 1024 x 724 window: its frame panel is 974 x 642.
  return (
    <div style={{ width: 1024, height: 692 }}>
      <ConversationPanel />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Scene />);
