// Stands in for the shell's injected bridge inside Chromium. Runs as an init script, so it must
// not use anything from its module. The test answers each updater call through `__fakeShell`.
// Without the shell's flag the page must treat itself as a plain web page and never call.

export interface FakeShell {
  calls: string[];
  answerCheck(offer: { rid: number; version: string; body?: string | null } | null): void;
  sendEvent(event: unknown): void;
  finishInstall(): void;
  failInstall(text: string): void;
}

declare global {
  interface Window {
    __fakeShell: FakeShell;
  }
}

export function installFakeShell(flag: boolean): void {
  type Settle = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
  const callbacks = new Map<number, (data: unknown) => void>();
  let nextCallback = 1;
  const checks: Settle[] = [];
  const installs: Array<Settle & { channel: number; index: number }> = [];
  const calls: string[] = [];

  const waitForAnswer = (list: Settle[], extra: object = {}) =>
    new Promise((resolve, reject) => list.push({ resolve, reject, ...extra }));

  const bridge = {
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    transformCallback(callback: (data: unknown) => void) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    runCallback(id: number, data: unknown) {
      callbacks.get(id)?.(data);
    },
    invoke(cmd: string, args: unknown = {}) {
      // As the real bridge does, the arguments cross as JSON: a channel becomes its text form.
      const json = JSON.stringify(args);
      calls.push(`${cmd} ${json}`);
      switch (cmd) {
        case 'app_info':
          return Promise.resolve({ version: '0.1.0', debug: false });
        case 'plugin:updater|check':
          return waitForAnswer(checks);
        case 'plugin:updater|download_and_install': {
          const channel = Number(/"__CHANNEL__:(\d+)"/.exec(json)?.[1]);
          return waitForAnswer(installs as Settle[], { channel, index: 0 });
        }
        default:
          return Promise.resolve(null);
      }
    },
  };

  const fake: FakeShell = {
    calls,
    answerCheck: (offer) => checks.shift()!.resolve(offer),
    sendEvent(event) {
      const install = installs[installs.length - 1];
      bridge.runCallback(install.channel, { message: event, index: install.index++ });
    },
    finishInstall() {
      const install = installs[installs.length - 1];
      install.resolve(null);
      bridge.runCallback(install.channel, { end: true, index: install.index });
    },
    failInstall(text) {
      const install = installs[installs.length - 1];
      install.reject(text);
      bridge.runCallback(install.channel, { end: true, index: install.index });
    },
  };
  Object.assign(window, { isShell: flag, __BRIDGE__: bridge, __fakeShell: fake });
}
