import { Frame } from '../Frame/Frame';
import { GlyphField } from '../GlyphField/GlyphField';
import { HeadLogo } from '../HeadLogo/HeadLogo';
import { classNames } from '../util/classNames';
import { Composer } from './Composer';
import { MessageList } from './MessageList';
import { PanelHeader } from './PanelHeader';
import { useConversation } from './useConversation';
import { useVersionLabel } from './useVersionLabel';
import './ConversationPanel.css';

export function ConversationPanel() {
  const { messages, input, setInput, mode, submit, canSend } = useConversation();
  const versionLabel = useVersionLabel();
  const empty = messages.length === 0;

  return (
    <Frame className="panel">
      <GlyphField />
      <PanelHeader versionLabel={versionLabel} />
      <section className={classNames('panel__main', empty && 'panel__main--empty')}>
        <div className={classNames('panel__head', empty && 'panel__head--empty')}>
          <HeadLogo mode={mode} size={empty ? 'large' : 'compact'} />
        </div>
        <MessageList messages={messages} />
        <Composer
          input={input}
          onInputChange={setInput}
          onSubmit={submit}
          canSend={canSend}
          showSuggestions={empty}
        />
      </section>
    </Frame>
  );
}
