const inShell = '__CLIPWARDEN_INTERNALS__' in window || '__CLIPWARDEN__' in window;

async function loadBridge() {
  if (!inShell) return {};
  const { invoke } = await import('./bridge/core.js');
  const { listen } = await import('./bridge/event.js');
  return { invoke, listen };
}

document.addEventListener('DOMContentLoaded', async () => {
  const bridge = await loadBridge();
  document.body.dataset.bridge = bridge.invoke ? 'ready' : 'preview';
});
