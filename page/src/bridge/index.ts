export { Channel, type ChannelItem } from './Channel';
export { bridge, type Bridge, type BridgeMetadata, type InvokeArgs, type InvokeOptions } from './globals';
export { invoke } from './invoke';
export { isShell } from './isShell';
export { Resource } from './Resource';
