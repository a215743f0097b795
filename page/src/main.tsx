import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import { AppRoot } from './AppRoot/AppRoot';

const container = document.getElementById('root');
if (!container) throw new Error('Missing #root element');
createRoot(container).render(<AppRoot />);
